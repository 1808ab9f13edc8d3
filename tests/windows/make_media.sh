#!/usr/bin/env bash
# Makes the files that the Windows command and the native one are compared on, into DIR:
# each codec the component reads, with and without video, and damaged or missing files.
# DIR/files.txt names them, in the order the tests pass them on.
#   make_media.sh FFMPEG DIR
set -euo pipefail
ffmpeg=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

seconds=2
mono=(-f lavfi -i "sine=frequency=440:duration=$seconds")
# A tone per channel, so that swapped channels would show.
stereo=("${mono[@]}" -f lavfi -i "sine=frequency=660:duration=$seconds")
video=(-f lavfi -i "testsrc=size=64x48:rate=15:duration=$seconds")
mono_map=(-map 0:a)
stereo_map=(-filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]")

names=()
add() { # NAME FFMPEG-ARGUMENT...
  local name=$1.flv
  shift
  "$ffmpeg" -nostdin -v error -y "$@" -f flv "$name"
  names+=("$name")
}

add mp3_stereo "${stereo[@]}" "${stereo_map[@]}" -c:a libmp3lame -ar 44100 -b:a 128k
add mp3_mono_22k_video "${mono[@]}" "${video[@]}" "${mono_map[@]}" -map 1:v -c:v flv1 \
  -c:a libmp3lame -ar 22050
add aac_lc_stereo "${stereo[@]}" "${stereo_map[@]}" -c:a aac -ar 44100
# The tag header can only say 44.1 kHz for AAC; the rate shown comes from the codec's setup.
add aac_lc_mono_22k "${mono[@]}" "${mono_map[@]}" -c:a aac -ar 22050
add aac_main_video "${mono[@]}" "${video[@]}" "${mono_map[@]}" -map 1:v -c:v flv1 \
  -c:a aac -profile:a aac_main -ar 44100
add pcm16_stereo "${stereo[@]}" "${stereo_map[@]}" -c:a pcm_s16le -ar 44100
add pcm16_stereo_video "${stereo[@]}" "${video[@]}" "${stereo_map[@]}" -map 2:v -c:v flv1 \
  -c:a pcm_s16le -ar 44100
add pcm8_mono "${mono[@]}" "${mono_map[@]}" -c:a pcm_u8 -ar 22050
add pcm8_mono_video "${mono[@]}" "${video[@]}" "${mono_map[@]}" -map 1:v -c:v flv1 \
  -c:a pcm_u8 -ar 22050
add nellymoser "${mono[@]}" "${mono_map[@]}" -c:a nellymoser -ar 22050

# A name beyond ASCII and beyond the 16-bit range, as a path through UTF-8 and UTF-16 meets it.
cp pcm8_mono.flv "pcm8_mono_é_漢_𝄞.flv"
names+=("pcm8_mono_é_漢_𝄞.flv")

# Damaged: cut inside a tag, cut after the header, empty, not FLV; a folder; a missing file.
head -c 20000 pcm16_stereo.flv > truncated.flv
head -c 13 pcm16_stereo.flv > header_only.flv
: > empty.flv
echo "not a video" > not_flv.flv
mkdir folder.flv
names+=(truncated.flv header_only.flv empty.flv not_flv.flv folder.flv missing.flv)

printf '%s\n' "${names[@]}" > files.txt

#!/usr/bin/env bash
# The whole ostrandel command beside ffprobe and ffmpeg on the same files, printed as one
# Markdown table of ratios from this one run (below 1: ostrandel takes less). Times are
# hyperfine's medians, peak memory is /usr/bin/time's maximum resident set, bytes read are the
# read() results on the FLV file that strace sees.
#   bench/compare.sh [BUILD_DIR]      (default build/release; build it first)
# The files are made with ffmpeg on first use and kept in BUILD_DIR/compare/:
# a long file (OSTRANDEL_COMPARE_MINUTES, default 20, of 640x360 Sorenson at 3 Mb/s and MP3 at
# 128 kb/s, about 470 MB), the same without a duration (written to a pipe), a big file of
# OSTRANDEL_COMPARE_BIG_COPIES (default 10) loops of the long one by ffmpeg's -stream_loop
# into one continuous recording (about 4.7 GB, past 4 GiB; 0 leaves it out), a 10-second one, and a
# folder of 1000 links to the short one. Cold runs drop the file from the page cache first
# (posix_fadvise through dd's nocache flag, for that file alone).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
command="$build/cli/ostrandel"
work="$build/compare"
minutes="${OSTRANDEL_COMPARE_MINUTES:-20}"
runs="${OSTRANDEL_COMPARE_RUNS:-5}"

big_copies="${OSTRANDEL_COMPARE_BIG_COPIES:-10}"

for tool in hyperfine strace ffmpeg ffprobe /usr/bin/time dd; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$command" ] || { echo "compare.sh: no $command; build the release preset first" >&2; exit 1; }
mkdir -p "$work/out"

make_flv() {  # OUT SECONDS VIDEO_SIZE VIDEO_RATE AUDIO_CODEC...
  local out="$1" seconds="$2" size="$3" rate="$4"
  shift 4
  [ -s "$out" ] && return
  echo "compare.sh: making $out" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t "$seconds" -c:v flv1 -b:v "$rate" "$@" -ar 44100 -ac 2 -f flv "$out.part"
  mv "$out.part" "$out"
}
long="$work/long_${minutes}min.flv"
short="$work/short.flv"
short_aac="$work/short_aac.flv"
make_flv "$long" $((minutes * 60)) 640x360 3M -c:a libmp3lame -b:a 128k
make_flv "$short" 10 320x240 500k -c:a libmp3lame -b:a 128k
no_duration="$work/long_${minutes}min_no_duration.flv"
if [ ! -s "$no_duration" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$long" -c copy -f flv - > "$no_duration.part"
  mv "$no_duration.part" "$no_duration"
fi
big="$work/long_${minutes}min_x${big_copies}.flv"
if [ "$big_copies" -gt 0 ] && [ ! -s "$big" ]; then
  echo "compare.sh: making $big" >&2
  # Looped with -stream_loop, which must seek back to the start: ffmpeg cannot in the FLV it
  # wrote, so the loop reads a Matroska copy of it.
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$long" -c copy "$work/out/long.mkv"
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop $((big_copies - 1)) \
    -i "$work/out/long.mkv" -c copy -f flv "$big.part"
  rm -f "$work/out/long.mkv"
  mv "$big.part" "$big"
fi
make_flv "$short_aac" 10 320x240 500k -c:a aac -b:a 128k
# Ten minutes of audio alone (a tone with noise, 44.1 kHz stereo at 128 kb/s), MP3 and AAC: what
# decode costs beside ffmpeg, with no video to pass over.
make_audio_flv() {  # OUT CODEC
  [ -s "$1" ] && return
  echo "compare.sh: making $1" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -f lavfi -i "anoisesrc=r=44100:a=0.1" \
    -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -t 600 -c:a "$2" \
    -b:a 128k -f flv "$1.part"
  mv "$1.part" "$1"
}
audio_mp3="$work/audio_10min_mp3.flv"
audio_aac="$work/audio_10min_aac.flv"
make_audio_flv "$audio_mp3" libmp3lame
make_audio_flv "$audio_aac" aac
folder="$work/scan_1000"
if [ "$(find "$folder" -name '*.flv' 2>/dev/null | wc -l)" != 1000 ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  for i in $(seq -w 0 999); do ln "$short" "$folder/$i.flv"; done
fi

# Median seconds of a command (no shell between), from hyperfine's CSV.
median() {
  local csv="$work/out/hyperfine.csv"
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-csv "$csv" -- "$*" >/dev/null
  awk -F, 'NR == 2 { print $4 }' "$csv"
}
# The same with FILE out of the page cache before every run.
median_cold() {
  local file="$1" csv="$work/out/hyperfine.csv"
  shift
  hyperfine -N --style none --runs "$runs" --prepare "dd if=$file iflag=nocache count=0 status=none" \
    --export-csv "$csv" -- "$*" >/dev/null
  awk -F, 'NR == 2 { print $4 }' "$csv"
}
# Peak resident memory in KiB.
peak_kib() {
  /usr/bin/time -f %M -o "$work/out/time.txt" "$@" >/dev/null 2>&1
  tail -n 1 "$work/out/time.txt"
}
# Megabytes the command read from FILE, most of several commands (each a quoted string).
most_bytes_read() {
  local file="$1" most=0 got
  shift
  for one in "$@"; do
    # shellcheck disable=SC2086 # the command is words
    got=$(bytes_read "$file" $one)
    most=$(awk -v a="$most" -v b="$got" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$most"
}
# Megabytes the command read from FILE.
bytes_read() {
  local file="$1"
  shift
  strace -f -qq -y -e trace=read,pread64 -e signal=none -o "$work/out/strace.txt" "$@" \
    >/dev/null 2>&1
  grep -F "<$file>" "$work/out/strace.txt" |
    awk '{ n = $NF; if (n ~ /^[0-9]+$/) sum += n } END { printf "%.6f\n", sum / 1e6 }'
}

rows=()
row() {  # WHAT UNIT OURS THEIRS THEIRS_NAME
  rows+=("$(awk -v what="$1" -v unit="$2" -v a="$3" -v b="$4" -v ref="$5" '
    function plain(x) { return x >= 100 ? sprintf("%.0f", x) : x >= 1 ? sprintf("%.2f", x) : sprintf("%.3g", x) }
    BEGIN {
      scale = unit == "ms" ? 1000 : 1
      ratio = a / b
      printf "| %s | %s %s | %s %s (%s) | %s |", what, plain(a * scale), unit, plain(b * scale),
        unit, ref, (ratio >= 0.01 ? sprintf("%.2f", ratio) : sprintf("%.2g", ratio)) }')")
}

ours_wav="$work/out/ours.wav"
theirs_wav="$work/out/theirs.wav"
ffprobe_info=(ffprobe -v quiet -show_format -show_streams)
ffmpeg_wav=(ffmpeg -nostdin -v quiet -y)

row "info, MP3 file" ms "$(median "$command" info "$long")" \
  "$(median "${ffprobe_info[@]}" "$long")" "ffprobe -show_format -show_streams"
row "info, AAC file" ms "$(median "$command" info "$short_aac")" \
  "$(median "${ffprobe_info[@]}" "$short_aac")" "ffprobe"
row "peak memory, info" KiB "$(peak_kib "$command" info "$long")" \
  "$(peak_kib "${ffprobe_info[@]}" "$long")" "ffprobe"
row "decode, ${minutes} min to float WAV" ms "$(median "$command" decode "$long" -o "$ours_wav")" \
  "$(median "${ffmpeg_wav[@]}" -i "$long" -vn -c:a pcm_f32le -f wav "$theirs_wav")" \
  "ffmpeg -vn -c:a pcm_f32le -f wav"
for audio in "$audio_mp3" "$audio_aac"; do
  name=$([ "$audio" = "$audio_mp3" ] && echo MP3 || echo AAC)
  row "decode, 10 min $name audio to float WAV" ms \
    "$(median "$command" decode "$audio" -o "$ours_wav")" \
    "$(median "${ffmpeg_wav[@]}" -i "$audio" -c:a pcm_f32le -f wav "$theirs_wav")" \
    "ffmpeg -c:a pcm_f32le -f wav"
  row "decode, 10 min $name audio to 16-bit WAV" ms \
    "$(median "$command" decode "$audio" --format s16 -o "$ours_wav")" \
    "$(median "${ffmpeg_wav[@]}" -i "$audio" -c:a pcm_s16le -f wav "$theirs_wav")" \
    "ffmpeg -c:a pcm_s16le -f wav"
done
row "peak memory, decode" KiB "$(peak_kib "$command" decode "$long" -o "$ours_wav")" \
  "$(peak_kib "${ffmpeg_wav[@]}" -i "$long" -vn -c:a pcm_f32le -f wav "$theirs_wav")" "ffmpeg"
row "peak memory, decode of ${minutes} min vs 10 s" KiB \
  "$(peak_kib "$command" decode "$long" -o "$ours_wav")" \
  "$(peak_kib "$command" decode "$short" -o "$ours_wav")" "ostrandel on 10 s"
seek=$((minutes * 60 * 3 / 4))
row "seek to ${seek} s + 1 s" ms \
  "$(median "$command" decode "$long" --seek "$seek" --length 1 -o "$ours_wav")" \
  "$(median "${ffmpeg_wav[@]}" -ss "$seek" -i "$long" -t 1 -vn -c:a pcm_f32le -f wav "$theirs_wav")" \
  "ffmpeg -ss -t 1"
row "check of the ${minutes}-min file" ms "$(median "$command" check "$long")" \
  "$(median ffmpeg -nostdin -v warning -i "$long" -f null -)" "ffmpeg -v warning -i F -f null -"
scan=$(median "$command" scan "$folder")
row "scan of 1000 files, per file" ms "$(awk -v s="$scan" 'BEGIN { print s / 1000 }')" \
  "$(median "${ffprobe_info[@]}" "$short")" "one ffprobe per file"
row "bytes read, playing the audio" MB "$(bytes_read "$long" "$command" decode "$long" -o "$ours_wav")" \
  "$(bytes_read "$long" "${ffmpeg_wav[@]}" -i "$long" -vn -c:a pcm_f32le -f wav "$theirs_wav")" \
  "ffmpeg -vn"
# Cold seeks anywhere: the seek index is empty on every run, so the time map is built and the
# seek bisects.
seek_rows() {  # FILE NAME SECONDS
  local file="$1" name="$2" length="$3" at ours=() theirs=()
  for fraction in 0.1 0.5 0.9 0.999; do
    at=$(awk -v l="$length" -v f="$fraction" 'BEGIN { printf "%d", l * f }')
    ours+=("$command decode $file --seek $at --length 1 -o $ours_wav")
    theirs+=("${ffmpeg_wav[*]} -ss $at -i $file -t 1 -vn -c:a pcm_f32le -f wav $theirs_wav")
  done
  at=$(awk -v l="$length" 'BEGIN { printf "%d", l * 0.75 }')
  row "cold seek to $at s + 1 s, $name, out of the page cache" ms \
    "$(median_cold "$file" "$command" decode "$file" --seek "$at" --length 1 -o "$ours_wav")" \
    "$(median_cold "$file" "${ffmpeg_wav[@]}" -ss "$at" -i "$file" -t 1 -vn -c:a pcm_f32le -f wav "$theirs_wav")" \
    "ffmpeg -ss -t 1"
  row "cold seek to $at s + 1 s, $name, in the page cache" ms \
    "$(median "$command" decode "$file" --seek "$at" --length 1 -o "$ours_wav")" \
    "$(median "${ffmpeg_wav[@]}" -ss "$at" -i "$file" -t 1 -vn -c:a pcm_f32le -f wav "$theirs_wav")" \
    "ffmpeg -ss -t 1"
  row "bytes read, cold seek + 1 s at 10/50/90/99.9 %, $name (most)" MB \
    "$(most_bytes_read "$file" "${ours[@]}")" "$(most_bytes_read "$file" "${theirs[@]}")" \
    "ffmpeg -ss -t 1"
}
seek_rows "$long" "$(awk -v b="$(stat -c %s "$long")" 'BEGIN { printf "%.0f MB", b / 1e6 }')" \
  $((minutes * 60))
if [ "$big_copies" -gt 0 ]; then
  seek_rows "$big" "$(awk -v b="$(stat -c %s "$big")" 'BEGIN { printf "%.2f GiB", b / 2^30 }')" \
    $((minutes * 60 * big_copies))
fi
row "bytes read, info without a duration" MB \
  "$(bytes_read "$no_duration" "$command" info "$no_duration")" \
  "$(bytes_read "$no_duration" "${ffprobe_info[@]}" "$no_duration")" "ffprobe"
rm -f "$ours_wav" "$theirs_wav"

echo "| measure | ostrandel | reference | ratio |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "${minutes}-minute file: $(stat -c %s "$long") bytes; medians of $runs runs; $(nproc) cores."

#!/usr/bin/env bash
# make_corpus.sh MAKE_SEEDS OUT_DIR: makes the fuzz targets' seeds once, at test time: a few
# short files with ffmpeg, then make_seeds adds the builder's files, the variants of both (a
# zero-filled hole, timestamps restarting) and the player-session control blocks.
# OUT_DIR/files holds plain FLV files, OUT_DIR/sessions the same with a control block.
set -euo pipefail
make_seeds=$1
out=$2
[ -d "$out" ] && exit 0
part="$out.part.$$"
rm -rf "$part"
mkdir -p "$part/ffmpeg"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src="-f lavfi -i sine=frequency=300:duration=0.4"
vid="-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v flv1"
ff $src $vid -c:a libmp3lame -ar 22050 -ac 1 "$part/ffmpeg/mp3_video.flv"
ff $src -c:a libmp3lame -ar 44100 -ac 2 "$part/ffmpeg/mp3.flv"
ff $src -c:a aac -ar 22050 -ac 2 "$part/ffmpeg/aac.flv"
ff $src $vid -c:a aac -ar 44100 -ac 1 "$part/ffmpeg/aac_video.flv"
ff $src -c:a pcm_s16le -ar 11025 -ac 1 "$part/ffmpeg/pcm16.flv"
ff $src -c:a pcm_u8 -ar 22050 -ac 2 "$part/ffmpeg/pcm8.flv"
ff $src -c:a nellymoser -ar 22050 -ac 1 "$part/ffmpeg/nellymoser.flv"
ff $src -c:a libspeex -ar 16000 -ac 1 "$part/ffmpeg/speex.flv"
ff $src -c:a libspeex -ar 16000 -ac 1 -frames_per_packet 2 "$part/ffmpeg/speex_two_frames.flv"
ff $src -c:a adpcm_swf -ar 22050 -ac 1 "$part/ffmpeg/adpcm.flv"
ff $src -c:a pcm_alaw -ar 8000 -ac 1 "$part/ffmpeg/alaw.flv"
ff $src -c:a pcm_mulaw -ar 8000 -ac 1 "$part/ffmpeg/mulaw.flv"
"$make_seeds" "$part" "$part"/ffmpeg/*.flv
rm -rf "$part/ffmpeg"
mv "$part" "$out"

#!/usr/bin/env bash
# run_smoke.sh FUZZER SEEDS_DIR: makes a few small FLV seeds with ffmpeg (once), then runs the
# fuzzer over a fresh copy of them with a fixed seed and number of runs.
set -euo pipefail
fuzzer=$1
seeds=$2
if [ ! -d "$seeds" ]; then
  mkdir -p "$seeds.part"
  src="-f lavfi -i sine=frequency=300:duration=0.3"
  vid="-f lavfi -i testsrc=size=32x24:rate=5:duration=0.3 -c:v flv1"
  ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
  ff $src $vid -c:a libmp3lame -ar 22050 -ac 1 "$seeds.part/mp3.flv"
  ff $src -c:a aac -ar 22050 -ac 2 "$seeds.part/aac.flv"
  ff $src -c:a pcm_s16le -ar 11025 -ac 1 "$seeds.part/pcm.flv"
  ff $src -c:a nellymoser -ar 22050 -ac 1 "$seeds.part/nellymoser.flv"
  for f in "$seeds.part"/*.flv; do truncate -s '<6000' "$f"; done
  mv "$seeds.part" "$seeds"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$seeds"/* "$work"/
"$fuzzer" -seed=1 -runs=100000 -max_len=6000 -timeout=10 -rss_limit_mb=2048 "$work"

#!/usr/bin/env bash
# How soon a live HTTP-FLV stream plays: from starting the client to the first byte of WAV it
# writes to a pipe, for `ostrandel decode URL -o -` beside `ffmpeg -i URL -f wav -`. Both write
# their WAV header when the first block is decoded; the server (ffmpeg -re ... -listen 1) sends
# its first byte as soon as the request comes, so the figure is the latency from the server's
# first byte to the first decoded block, the client's start and connection included. Medians
# of RUNS runs (default 5) per codec.
#   bench/live_latency.sh [BUILD_DIR]      (default build/release; build it first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
command="$build/cli/ostrandel"
work="$build/live_latency"
runs="${OSTRANDEL_LATENCY_RUNS:-5}"
[ -x "$command" ] || { echo "live_latency.sh: no $command; build the release preset first" >&2; exit 1; }
mkdir -p "$work"

port() {  # a port nobody listens on
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}

# Milliseconds from the client's start to its first byte on standard output.
first_byte_ms() {  # SOURCE CLIENT... (URL substituted for @URL@)
  local source=$1 p
  shift
  p=$(port)
  timeout 60 ffmpeg -nostdin -v error -re -i "$source" -c copy -f flv -listen 1 \
    "http://127.0.0.1:$p/live.flv" >/dev/null 2>&1 &
  local server=$!
  sleep 0.5
  local args=("${@//@URL@/http://127.0.0.1:$p/live.flv}")
  local start end
  start=$(date +%s%N)
  "${args[@]}" 2>/dev/null | head -c 1 >/dev/null || true
  end=$(date +%s%N)
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "| stream | ostrandel decode URL -o - | ffmpeg -i URL -f wav - |"
echo "|---|---|---|"
for codec in aac mp3; do
  source="$work/$codec.flv"
  case $codec in
    aac) encode="-c:a aac -b:a 96k" ;;
    mp3) encode="-c:a libmp3lame -b:a 128k" ;;
  esac
  [ -f "$source" ] || ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=30 \
    $encode -ar 44100 "$source"
  ours=$(for _ in $(seq "$runs"); do first_byte_ms "$source" "$command" decode @URL@ -o -; done | median)
  theirs=$(for _ in $(seq "$runs"); do
    first_byte_ms "$source" ffmpeg -nostdin -v error -i @URL@ -vn -f wav -
  done | median)
  echo "| $codec, 44.1 kHz, ffmpeg -re -listen | $ours ms | $theirs ms |"
done

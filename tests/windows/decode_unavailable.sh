#!/usr/bin/env bash
# ostrandel.exe has neither libavcodec nor libsndfile: decode fails with one line that says
# which is missing, exit status 1, and leaves no WAV file behind.
#   decode_unavailable.sh WINE EXE DIR
set -uo pipefail
wine=$1 exe=$2 dir=$3
cd "$dir" || exit 1
failures=0
expect() { # FILE MESSAGE
  rm -f out.wav
  timeout --kill-after=5 30 "$wine" "$exe" decode "$1" -o out.wav > stdout.txt 2> stderr.txt
  local status=$?
  local want="ostrandel: $1: $2"
  if [ "$status" != 1 ] || [ -s stdout.txt ] || [ "$(cat stderr.txt)" != "$want" ] ||
     [ -e out.wav ]; then
    echo "decode $1: status $status, standard output $(wc -c < stdout.txt) bytes," \
         "out.wav $([ -e out.wav ] && echo made || echo not made); standard error:"
    cat stderr.txt
    echo "expected status 1, no output, no file, and: $want"
    failures=$((failures + 1))
  fi
  rm -f stdout.txt stderr.txt
}
expect mp3_stereo.flv "MP3 decoding is not available in this build (no libavcodec)"
expect aac_lc_stereo.flv "AAC decoding is not available in this build (no libavcodec)"
expect pcm8_mono.flv \
  "cannot write out.wav: WAV output is not available in this build (no libsndfile)"
rm -f out.wav
[ "$failures" = 0 ] && echo "decode says in one line what this build lacks"
[ "$failures" = 0 ]

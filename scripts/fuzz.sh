#!/usr/bin/env bash
# scripts/fuzz.sh [MINUTES]: a fuzzing campaign beyond CI's short fixed run. Builds the fuzz
# preset, grows a kept corpus per target under build/fuzz-campaign/TARGET/corpus (seeded, as
# CI is, from the files fuzz/make_corpus.sh makes with ffmpeg and the builder, and from the
# kept regression inputs), then runs each target for MINUTES (default 10) on every core in
# libFuzzer's fork mode, going on past findings. Findings land in build/fuzz-campaign/TARGET/
# findings, the whole output in TARGET/log; the last status line printed for each target gives
# its executions, coverage (cov: edges, ft: features) and corpus size.
# OSTRANDEL_FUZZ_JOBS sets the number of processes.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
jobs=${OSTRANDEL_FUZZ_JOBS:-$(nproc)}

campaign=build/fuzz-campaign
# A tree of its own, whose comparisons are traced for the mutations to take their operands
# (the smoke runs' tree traces none).
tree=$campaign/build
cmake --preset fuzz -B "$tree" -DOSTRANDEL_WERROR=ON -DOSTRANDEL_FUZZ_TRACE_CMP=ON >/dev/null
cmake --build "$tree" -j "$jobs" --target ostrandel_flv_input_fuzzer \
  ostrandel_player_session_fuzzer ostrandel_make_seeds >/dev/null
seeds=$campaign/seeds
# Made afresh each time, so that seeds the seed maker gained since the last campaign join in.
rm -rf "$seeds"
bash fuzz/make_corpus.sh "$tree/fuzz/ostrandel_make_seeds" "$seeds"

add_missing() { # FROM_DIR TO_DIR: copies the files TO_DIR does not have yet
  [ -d "$1" ] || return 0
  for f in "$1"/*; do
    [ -f "$f" ] && { [ -e "$2/${f##*/}" ] || cp "$f" "$2/"; }
  done
  return 0
}

run() { # NAME SEED_KIND
  local name=$1 dir=$campaign/$1
  mkdir -p "$dir/corpus" "$dir/findings"
  add_missing "$seeds/$2" "$dir/corpus"
  add_missing "fuzz/regressions/$name" "$dir/corpus"
  echo "== $name: $minutes min on $jobs processes"
  # The CPU time the fuzzing processes got, which a busy machine makes less than cores x time.
  local TIMEFORMAT="cpu: %U s user, %S s system in %R s"
  { time "$tree/fuzz/ostrandel_${name}_fuzzer" -fork="$jobs" -ignore_crashes=1 \
      -ignore_ooms=1 -ignore_timeouts=1 -max_total_time=$((minutes * 60)) -max_len=16384 \
      -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/findings/" "$dir/corpus" \
      >"$dir/log" 2>&1 || true; } 2>&1
  grep -E '^#[0-9]+: cov:' "$dir/log" | tail -1
  echo "findings: $(find "$dir/findings" -type f | wc -l) in $dir/findings"
}

run flv_input files
run player_session sessions

#!/usr/bin/env bash
# run_smoke.sh FUZZER SEEDS_DIR [REGRESSIONS_DIR] [OPTION...]: replays the inputs kept in
# REGRESSIONS_DIR (each once), then runs the fuzzer over a fresh copy of the seeds with a
# fixed seed and number of runs, so that the same binary does the same work every time.
set -euo pipefail
fuzzer=$1
seeds=$2
regressions=${3:-}
shift $(($# < 3 ? $# : 3))
limits=(-timeout=10 -rss_limit_mb=2048)
if [ -n "$regressions" ] && compgen -G "$regressions/*" >/dev/null; then
  "$fuzzer" "${limits[@]}" "$@" "$regressions"/*
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$seeds"/* "$work"/
"$fuzzer" -seed=1 -runs=${OSTRANDEL_FUZZ_SMOKE_RUNS:-100000} -max_len=16384 "${limits[@]}" "$@" "$work"

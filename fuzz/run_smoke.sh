#!/usr/bin/env bash
# run_smoke.sh FUZZER SEEDS_DIR [REGRESSIONS_DIR] [OPTION...]: replays the inputs kept in
# REGRESSIONS_DIR (each once), then runs the fuzzer over a fresh copy of the seeds with a
# fixed seed and number of runs, so that the same binary does the same work every time.
#
# A fixed seed alone does not give that: the mutations take comparisons' operands (heap
# addresses among them), what is covered moves with the address layout, and the corpus is
# reread on a clock. So the run has addresses that do not move (where the kernel allows it),
# no comparison tracing, no rereading, and an environment of its own.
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
fixed_layout=()
if setarch -R true 2>/dev/null; then fixed_layout=(setarch -R); fi
env -i PATH=/usr/bin:/bin "${fixed_layout[@]}" "$fuzzer" -seed=1 -use_cmp=0 -reload=0 \
  -runs="${OSTRANDEL_FUZZ_SMOKE_RUNS:-100000}" -max_len=16384 "${limits[@]}" "$@" "$work"

#!/usr/bin/env bash
# The whole test suite: the unit and end-to-end tests in the optimised build, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the module's tests under ThreadSanitizer, a
# short reproducible fuzzing run, then the 32-bit Windows cross build with its tests under wine.
# Warnings are errors; any sanitizer report or failure under wine fails the run.
# OSTRANDEL_WINDOWS=0 leaves the Windows side out, as it does for install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

presets=(release sanitize threads fuzz)
if [ "${OSTRANDEL_WINDOWS:-1}" = 1 ]; then
  presets+=(windows)
else
  echo "== windows: left out (OSTRANDEL_WINDOWS=${OSTRANDEL_WINDOWS})"
fi

# What each preset's first build took where it was measured: processor seconds, spread over
# the cores, plus about 10 s that do not run in parallel; and how long its tests usually run.
declare -A build_cpu_seconds=([release]=344 [sanitize]=239 [threads]=59 [fuzz]=33 [windows]=216)
declare -A tests_take=([release]="about 10 s" [sanitize]="about 30 s" [threads]="a second"
                       [fuzz]="about five minutes"
                       [windows]="about 15 s, wine's prefix made the first time")

jobs=$(nproc)
for preset in "${presets[@]}"; do
  if [ -f "build/$preset/CMakeCache.txt" ]; then
    echo "== $preset: building what changed"
  else
    echo "== $preset: configuring and building everything, the first time" \
      "(usually about $((build_cpu_seconds[$preset] / jobs + 10)) s on $jobs cores)"
  fi
  cmake --preset "$preset" -DOSTRANDEL_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: testing (${tests_take[$preset]})"
  ctest --preset "$preset" -j "$jobs"
done

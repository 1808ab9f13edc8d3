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

jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" -DOSTRANDEL_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

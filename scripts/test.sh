#!/usr/bin/env bash
# The whole test suite: the unit and end-to-end tests in the optimised build, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Warnings are errors; any sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
for preset in release sanitize; do
  echo "== $preset"
  cmake --preset "$preset" -DOSTRANDEL_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

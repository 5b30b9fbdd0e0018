#!/usr/bin/env bash
# Builds everything and runs every test (unit, ui and x11 labels); CTest options given here
# apply to this run. Then the checked builds: the unit and ui tests built again in build-asan/
# with AddressSanitizer (leak detection on) and UBSan, and every fuzz harness for a short time
# (scripts/fuzz.sh). CORVELLE_QUICK=1 stops after the regular tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300 "$@"
if [[ ${CORVELLE_QUICK:-0} == 1 ]]; then
  exit 0
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELLE_SANITIZE=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -L 'unit|ui' -j "$(nproc)"

scripts/fuzz.sh "${CORVELLE_FUZZ_SECONDS:-20}"

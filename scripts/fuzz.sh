#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with clang in build-fuzz/ and runs each one for
# SECONDS (default 20) on its seed corpus, several at once; every known fault's input is among
# the seeds, so each run replays them first. Further arguments go to CTest (e.g. -R apipath).
#   scripts/fuzz.sh 600    ten minutes per harness
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVELLE_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz --target fuzzers
rm -f build-fuzz/fuzz/work/*/summary
status=0
CORVELLE_FUZZ_SECONDS=$seconds ctest --test-dir build-fuzz -L fuzz --output-on-failure \
  -j "$(nproc)" "$@" || status=$?
cat build-fuzz/fuzz/work/*/summary 2>/dev/null || true
exit "$status"

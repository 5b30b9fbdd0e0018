#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with clang, AddressSanitizer and UBSan in
# build-checked/ and runs each one for SECONDS (default 20) on its seed corpus, several at once;
# every known fault's input is among the seeds, so each run replays them first. Further
# arguments go to CTest (e.g. -R apipath).
#   scripts/fuzz.sh 600                  ten minutes per harness
#   scripts/fuzz.sh --build-only [--with-tests]
#                                        only build (with the unit, ui and lifetime tests: the
#                                        test command)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
build_only=0
targets=(fuzzers)
testing=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-only) build_only=1; shift ;;
    --with-tests) targets+=(offscreen-tests lifetime-tests); testing=(-DBUILD_TESTING=ON); shift ;;
    *) break ;;
  esac
done
seconds=${1:-20}
shift || true
# Packages and CMake's configure step only for a tree not configured yet or one that is to make
# the tests as well (a fuzz run after the test command's checked build takes its tree as it is:
# once configured, Ninja runs CMake again by itself when a CMakeLists.txt changes).
if [[ ! -f build-checked/build.ninja || ${#testing[@]} != 0 ]]; then
  scripts/deps.sh
  if [[ ${#testing[@]} == 0 && ! -f build-checked/CMakeCache.txt ]]; then
    testing=(-DBUILD_TESTING=OFF)
  fi
  # The QML is not compiled ahead of time here: that C++ is generated, not ours, and compiling it
  # with the sanitizers cost more than all the tests' own code. The sanitizers' reports need line
  # tables only, not full debug information (a test object compiles in half the time).
  corvelle_configure build-checked -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCORVELLE_FUZZ=ON -DCORVELLE_QML_CACHEGEN=OFF "${testing[@]}"
else
  corvelle_ccache_env || true
fi
cmake --build build-checked --target "${targets[@]}"
((build_only)) && exit 0
rm -f build-checked/fuzz/work/*/summary
status=0
CORVELLE_FUZZ_SECONDS=$seconds ctest --test-dir build-checked -L fuzz --output-on-failure \
  -j "$(nproc)" "$@" || status=$?
cat build-checked/fuzz/work/*/summary 2>/dev/null || true
exit "$status"

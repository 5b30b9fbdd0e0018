#!/usr/bin/env bash
# Builds the application and the tests, packs it as a .deb (listing what the package holds) and
# runs the tests side by side; CTest options given here apply to this run. Then the checked build:
# the unit and ui tests,
# the x11 tests of the binary's lifetime (label "lifetime") and the fuzz harnesses built once more
# with clang, AddressSanitizer (leak detection on) and UBSan in build-checked/, the tests run there
# and every harness fuzzed for a short time.
#   CORVELLE_QUICK=1     stop after the regular tests
#   CORVELLE_STRESS=N    N busy workers (stress-ng) beside the regular tests, as on a loaded machine
#   CORVELLE_JOBS=N      tests run at once (default: twice the cores; most tests wait on a window)
#   CORVELLE_FUZZ_SECONDS=S  seconds per fuzz harness (default 20)
# Each stage's wall time is printed at the end. Compilations are cached with ccache outside the
# tree (CCACHE_DIR, default ~/.cache/corvelle-ccache), so a second run on a machine is fast.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

stage packages scripts/deps.sh
cores=$(nproc)
jobs=${CORVELLE_JOBS:-$((cores * 2))}

# Line tables are all a failing test's backtrace needs; full debug information costs a sixth
# more compile time on every object.
stage configure corvelle_configure build -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1
# A whole run makes only the application and what needs a desktop here: the offscreen tests
# (labels unit and ui) run in the checked tree below, under the sanitizers, and built here as well
# they would cost a third of this build and run twice. A quick run, or one given CTest options,
# makes and runs everything here.
targets=() labels=()
if [[ ${CORVELLE_QUICK:-0} != 1 && $# == 0 ]]; then
  targets=(--target corvelle-app corvelle-audio corvelle-devbackend corvelle-package-files desktop-tests)
  labels=(-L 'x11|wayland|audio|lint|package')
fi
stage build cmake --build build "${targets[@]}"

# The Debian package of the build just made (stripped; seconds, no new build), and what it holds.
package_deb() {
  (cd build && cpack -G DEB -B package >/dev/null)
  local deb
  deb=$(ls build/package/corvelle_*.deb)
  dpkg-deb --field "$deb" Package Version Depends
  dpkg-deb --contents "$deb"
}
stage package package_deb

stress_pid=
stop_stress() {
  if [[ -n "$stress_pid" ]]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=
  fi
}
stage_on_exit stop_stress
if [[ -n "${CORVELLE_STRESS:-}" && "${CORVELLE_STRESS}" != 0 ]]; then
  echo "Stress: ${CORVELLE_STRESS} busy workers beside the tests"
  stress-ng --cpu "$CORVELLE_STRESS" --cpu-method matrixprod --timeout 4h --quiet &
  stress_pid=$!
fi
stage tests ctest --test-dir build --output-on-failure --timeout 300 -j "$jobs" "${labels[@]}" "$@"
stop_stress
if [[ ${CORVELLE_QUICK:-0} == 1 ]]; then
  exit 0
fi

# One clang tree serves both checked stages: the sanitizers over the offscreen tests, and the
# fuzz harnesses (which need clang and the same sanitizers).
stage checked-build scripts/fuzz.sh --build-only --with-tests
stage sanitizer-tests ctest --test-dir build-checked --output-on-failure -L 'unit|ui' -LE 'lint|package' \
  -j "$jobs"
# The real binary from start to quit on the x11 harness (label "lifetime"), checked the same way:
# a leak at exit ends the application with an error, which these tests see.
stage sanitizer-app ctest --test-dir build-checked --output-on-failure -L lifetime -j "$jobs"
stage fuzz scripts/fuzz.sh "${CORVELLE_FUZZ_SECONDS:-20}"

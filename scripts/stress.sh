#!/usr/bin/env bash
# Runs the desktop tests (label x11) of a tree that scripts/test.sh or a developer already built,
# beside busy workers (stress-ng), as on a loaded machine, several runs in a row; stops at the
# first red run. Further arguments go to CTest (e.g. -R tst_mainroad).
#   scripts/stress.sh [BUILD_DIR] [CTEST_OPTIONS...]   (BUILD_DIR defaults to build/)
#   CORVELLE_STRESS=N   busy workers (default: one per core)
#   CORVELLE_RUNS=R     runs in a row (default 3)
#   CORVELLE_JOBS=N     tests at once (default: twice the cores, as scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ $# -gt 0 && $1 != -* ]]; then
  build=$1
  shift
fi
cores=$(nproc)
workers=${CORVELLE_STRESS:-$cores}
runs=${CORVELLE_RUNS:-3}
jobs=${CORVELLE_JOBS:-$((cores * 2))}
if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
  echo "stress.sh: no built test tree in $build" >&2
  exit 2
fi

stress-ng --cpu "$workers" --cpu-method matrixprod --timeout 4h --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT
echo "Stress: $workers busy workers beside the x11 tests, $runs runs"
for run in $(seq "$runs"); do
  t0=$SECONDS
  status=0
  ctest --test-dir "$build" -L x11 --output-on-failure -j "$jobs" "$@" || status=$?
  echo "Run $run of $runs: $((SECONDS - t0)) s, load $(cut -d' ' -f1-3 /proc/loadavg), $([[ $status == 0 ]] && echo green || echo red)"
  [[ $status == 0 ]] || exit "$status"
done

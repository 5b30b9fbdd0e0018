#!/usr/bin/env bash
# Runs one harness: run-fuzzer.sh <harness> <seed corpus> <work dir>
# First every seed (the known faults among them), then new inputs for CORVELLE_FUZZ_SECONDS
# seconds (default 20). New inputs are kept in <work dir>/corpus and a crashing input in
# <work dir>; the checked-in seeds are only read.
set -euo pipefail
harness=$1 seeds=$2 work=$3
seconds=${CORVELLE_FUZZ_SECONDS:-20}
mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log="$work/last-run.log"
status=0
"$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
if ((status != 0)); then
    tail -n 80 "$log"
    exit "$status"
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
summary="$(basename "$harness"): ${runs:-?} executions in ${time:-$seconds} s, $(ls "$work/corpus" | wc -l) new inputs kept"
echo "$summary" | tee "$work/summary"

#!/usr/bin/env bash
# Builds everything and runs every test (unit, ui and x11 labels).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300 "$@"

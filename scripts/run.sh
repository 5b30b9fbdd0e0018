#!/usr/bin/env bash
# Builds and starts what exists (see README "Run").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build
exec build/src/corvelle "$@"

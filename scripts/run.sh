#!/usr/bin/env bash
# Builds and starts what exists (see README "Run"): for now the development backend, in the
# foreground on 127.0.0.1:8787, keeping its data in the user's data folder. Extra arguments go
# to corvelle-devbackend (e.g. --autoconfirm).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Corvelle"
mkdir -p "$data_dir"
echo "Starting the development backend (a local stand-in, not the real service); Ctrl+C stops it."
echo "The application shell is not built yet."
exec build/devbackend/corvelle-devbackend --port 8787 --data "$data_dir/devbackend.json" "$@"

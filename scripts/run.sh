#!/usr/bin/env bash
# Builds an optimised Corvelle in build-release/ (apart from the test build in build/), then
# starts the development backend in the background on 127.0.0.1:8787 (data in the user's data
# folder; its e-mailed codes print to this terminal) and Corvelle against it. Quitting Corvelle
# stops the backend. Extra arguments go to the backend (e.g. --autoconfirm, or
# --model-url URL --model NAME; a model key comes from CORVELLE_MODEL_API_KEY).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release --target corvelle-app corvelle-devbackend

if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.tamberlow.Corvelle 2>/dev/null | grep -q 'boolean true'; then
    echo "Corvelle is already running (quit it from its tray menu first)." >&2
    exit 1
fi

port=8787
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Corvelle"
mkdir -p "$data_dir"
echo "Starting the development backend (a local stand-in, not the real service) on 127.0.0.1:$port."
build-release/devbackend/corvelle-devbackend --port "$port" --data "$data_dir/devbackend.json" "$@" &
backend=$!
trap 'kill "$backend" 2>/dev/null || true; wait "$backend" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$backend" 2>/dev/null || { echo "The development backend did not start." >&2; exit 1; }
    sleep 0.1
done

echo "Starting Corvelle; quit it from its tray menu (or Ctrl+C here) to stop both."
export CORVELLE_API_BASE_URL="http://127.0.0.1:$port" CORVELLE_AUTH_URL="http://127.0.0.1:$port"
# The model key is the backend's business only.
env -u CORVELLE_MODEL_API_KEY build-release/src/corvelle

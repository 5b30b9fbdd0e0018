#!/usr/bin/env bash
# Builds an optimised Corvelle in build-release/ (apart from the test build in build/), then
# starts the development backend in the background on 127.0.0.1:8787, or the next free port when
# another program holds that one (data in the user's data folder, so a restart keeps you signed
# in; its e-mailed codes print to this terminal), and Corvelle against it. Quitting Corvelle
# stops the backend. Extra arguments go to the backend (e.g. --autoconfirm, or
# --model-url URL --model NAME; a model key comes from CORVELLE_MODEL_API_KEY).
#   CORVELLE_BUILD_DIR=DIR   build and run from DIR instead of build-release/
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CORVELLE_BUILD_DIR:-build-release}

say() { printf '==> %s\n' "$*"; }

# Packages and CMake's configure step only for a tree not configured yet: once it is, Ninja
# runs CMake again by itself when a CMakeLists.txt changes.
if [[ ! -f "$build/build.ninja" ]]; then
    say "Checking the packages the build needs"
    scripts/deps.sh
    source scripts/stages.sh
    trap - EXIT # no stage-time table here
    say "First run: building Corvelle once into $build/ ($(nproc) cores). This takes several minutes" \
        "on a quiet machine (up to half an hour on a small or busy one); later runs rebuild only what" \
        "changed, in seconds."
    say "Configuring $build/"
    corvelle_configure "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
say "Building (Ninja shows its progress; nothing to do when nothing changed)"
cmake --build "$build" --target corvelle-app corvelle-devbackend

if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.tamberlow.Corvelle 2>/dev/null | grep -q 'boolean true'; then
    echo "Corvelle is already running (quit it from its tray menu first)." >&2
    exit 1
fi

port=8787
if (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    say "Port $port is taken by another program; the development backend takes a free port instead."
    port=0
fi
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Corvelle"
mkdir -p "$data_dir"
out=$(mktemp)
say "Starting the development backend (a local stand-in, not the real service); data in $data_dir/devbackend.json"
"$build/devbackend/corvelle-devbackend" --port "$port" --data "$data_dir/devbackend.json" "$@" >"$out" &
backend=$!
trap 'kill "$backend" 2>/dev/null || true; wait "$backend" 2>/dev/null || true; rm -f "$out"' EXIT
# Its first line names the port it listens on: whatever else answers on a port is not it.
listening=
for _ in $(seq 300); do
    listening=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
    [[ -n "$listening" ]] && break
    if ! kill -0 "$backend" 2>/dev/null; then
        status=0
        wait "$backend" || status=$?
        echo "The development backend did not start (exit status $status; its message is above)." >&2
        exit 1
    fi
    sleep 0.1
done
if [[ -z "$listening" ]]; then
    echo "The development backend did not report its port within 30 s." >&2
    exit 1
fi
port=$listening
say "The development backend listens on http://127.0.0.1:$port"

say "Starting Corvelle; quit it from its tray menu (or Ctrl+C here) to stop both."
export CORVELLE_API_BASE_URL="http://127.0.0.1:$port" CORVELLE_AUTH_URL="http://127.0.0.1:$port"
export CORVELLE_UPDATE_FEED_URL="http://127.0.0.1:$port/updates/latest.json"
# The model key is the backend's business only.
env -u CORVELLE_MODEL_API_KEY "$build/src/corvelle"

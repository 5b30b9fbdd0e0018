#!/usr/bin/env bash
# Runs one test program on a private X server with a window manager, a private session bus,
# the accessibility bus and an unlocked test keyring. Nothing outlives the run.
set -euo pipefail
if [[ "${CORVELLE_X11_INNER:-}" != 1 ]]; then
    export CORVELLE_X11_INNER=1
    # The server picks a free display itself (-displayfd) and names it once it accepts clients,
    # so any number of these runs can start side by side without racing for a display number.
    outer=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$outer/display" 2>"$outer/xvfb.log" &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$outer"' EXIT
    for _ in $(seq 600); do
        [[ -s "$outer/display" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [[ ! -s "$outer/display" ]]; then
        echo "run-x11.sh: Xvfb did not start:" >&2
        cat "$outer/xvfb.log" >&2
        exit 1
    fi
    export DISPLAY=":$(head -n1 "$outer/display")"
    unset XAUTHORITY
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit "$status"
fi

scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0

# Under a burst of starts openbox can fail to connect to a server that has just come up; it
# then exits at once and is started again below.
start_wm() {
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
}
start_wm
# The accessibility bus must exist before any Qt application starts.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
# The desktop's accessibility switch is on, as the user turned it on (the application never
# switches it on unasked).
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
eval "$(printf %s corvelle-test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
# The daemon can print its environment before it owns its bus name. A program asking in that
# moment makes the bus start a second daemon with the bus's own environment, which has no
# unlocked keyring and waits for a prompt nobody answers: wait for ours to own the name.
secrets_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
}
for _ in $(seq 200); do secrets_owned && break; sleep 0.05; done
secrets_owned || { echo "run-x11.sh: the test keyring did not start" >&2; exit 1; }
# A clipboard history beside every test, as on many desktops (it fetches every change).
if [[ -n "${CORVELLE_CLIPBOARD_HISTORY:-}" && -x "$CORVELLE_CLIPBOARD_HISTORY" ]]; then
    "$CORVELLE_CLIPBOARD_HISTORY" &
fi
# The window manager takes the screen before any test starts: a test that starts first sees its
# windows unmanaged. A busy machine needs seconds for it.
# (No pipe into grep -q here: under pipefail xprop's SIGPIPE would read as "not up". Its answer
# when the property is missing, "no such atom on any window", names a window too.)
wm_up() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id #"* ]]; }
wm_seen=0
for _ in $(seq 600); do
    if wm_up; then wm_seen=1; break; fi
    kill -0 "$wm_pid" 2>/dev/null || start_wm
    sleep 0.05
done
((wm_seen)) || { echo "run-x11.sh: the window manager did not take the screen within 30 s" >&2; exit 1; }
"$@"

#!/usr/bin/env bash
# Runs one test program in a private headless Wayland session: sway (headless backend, pixman
# renderer, XWayland on demand) with its own runtime directory, session bus and accessibility
# bus. sway refuses to run as root: a root run drops to the nobody user for the whole session.
# Nothing outlives the run, so any number of these can run side by side. Where the session
# cannot run at all, one line says why and the exit status is 77 (CTest counts it as skipped).
set -euo pipefail
if [[ "${CORVELLE_WAYLAND_INNER:-}" != 1 ]]; then
    as_user=()
    if [[ $(id -u) == 0 ]]; then
        # The checkout, the build tree and TMPDIR may lie in folders only root can enter (root's
        # home, a mktemp -d folder): nobody keeps the right to read and search any folder, not to
        # write one, and writes only in the scratch folder below, which it owns.
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        reach=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
        if "${as_user[@]}" "${reach[@]}" true 2>/dev/null; then
            as_user+=("${reach[@]}")
        elif ! "${as_user[@]}" test -x "$0" -a -x "$1" 2>/dev/null; then
            echo "run-wayland.sh: skipped: user nobody (sway refuses root) cannot reach $0 or $1," \
                "and may not be given the right to read every folder here" >&2
            exit 77
        fi
    fi
    # The session's own folder (runtime directory, home, TMPDIR) lies where its user can enter
    # without that right: Qt answers "is it there, may I read it" with access(2), which leaves
    # capabilities out, so a settings file in a TMPDIR only root may enter would read as absent.
    parent=${TMPDIR:-/tmp}
    if [[ $(id -u) == 0 ]] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups \
        test -x "$parent"; then
        parent=/tmp
    fi
    scratch=$(mktemp -d -p "$parent")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/run" "$scratch/home" "$scratch/data/dbus-1/services" "$scratch/config" \
        "$scratch/tmp"
    chmod 700 "$scratch/run"
    # GTK asks the desktop portal for its settings and waits ~25 s when the bus cannot start
    # one: on this bus the name fails at once.
    printf '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n' \
        >"$scratch/data/dbus-1/services/org.freedesktop.portal.Desktop.service"
    export CORVELLE_WAYLAND_INNER=1 CORVELLE_WAYLAND_SCRATCH="$scratch"
    # Set before the bus starts: the services it starts take its environment.
    # The session's temporary files, too: TMPDIR may be a folder its user cannot write.
    export XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
        XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SWAYSOCK
    if [[ $(id -u) == 0 ]]; then
        chown -R nobody: "$scratch"
        chmod 755 "$scratch"
    fi
    status=0
    "${as_user[@]}" dbus-run-session -- "$0" "$@" || status=$?
    exit "$status"
fi

scratch="$CORVELLE_WAYLAND_SCRATCH"
sway_pid=
cleanup() {
    kill $(jobs -p) 2>/dev/null || true
    [[ -n "$sway_pid" ]] && wait "$sway_pid" 2>/dev/null || true
}
trap cleanup EXIT
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1
cat >"$scratch/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland enable
focus_follows_mouse no
default_border none
default_floating_border none
exec env >"$scratch/swayenv.part" && mv "$scratch/swayenv.part" "$scratch/swayenv"
CONF
sway -c "$scratch/sway.conf" >"$scratch/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 300); do
    [[ -s "$scratch/swayenv" ]] && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.05
done
if [[ ! -s "$scratch/swayenv" ]]; then
    echo "run-wayland.sh: sway did not start:" >&2
    cat "$scratch/sway.log" >&2
    exit 1
fi
set -a
. <(grep -E '^(WAYLAND_DISPLAY|SWAYSOCK|DISPLAY)=' "$scratch/swayenv")
set +a
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
# The accessibility bus, with the desktop's switch on (as the user turned it on), before any
# application starts.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
status=0
# In the session's own folder: the caller's (CTest's build folder) is not the session user's to
# write, and the native applications the tests start write beside where they run (Firefox's
# rounds missed their verdict from a build folder).
program=$(realpath "$1")
shift
(cd "$scratch" && "$program" "$@") || status=$?
if [[ $status != 0 ]]; then
    echo "run-wayland.sh: sway's log:" >&2
    tail -n 30 "$scratch/sway.log" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Runs one test program beside a private PulseAudio server whose only capture device is a
# virtual microphone: a null sink fed with a 440 Hz tone, its monitor remapped as an ordinary
# input (Qt lists no monitor sources). Nothing outlives the run.
set -euo pipefail
scratch=$(mktemp -d)
pulse_pid=
listener_pid=
cleanup() {
    if [[ -n "$listener_pid" ]]; then
        kill "$listener_pid" 2>/dev/null || true
        wait "$listener_pid" 2>/dev/null || true
    fi
    if [[ -n "$pulse_pid" ]]; then
        kill "$pulse_pid" 2>/dev/null || true
        wait "$pulse_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE

# -n: no default script, only these modules. No realtime, no shared memory: nothing that
# depends on the session or the machine's limits.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no --disable-shm=yes \
    --log-target=file:"$scratch/pulse.log" \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=corvelle_tone rate=44100" \
    --load="module-sine sink=corvelle_tone frequency=440" \
    --load="module-remap-source master=corvelle_tone.monitor source_name=corvelle_mic channels=1" &
pulse_pid=$!
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    if ! kill -0 "$pulse_pid" 2>/dev/null; then
        echo "run-audio: PulseAudio did not start:" >&2
        cat "$scratch/pulse.log" >&2 || true
        exit 1
    fi
    sleep 0.05
done
pactl set-default-source corvelle_mic
# A null sink renders in blocks as long as its clients allow, 2 s by default: its monitor would
# deliver audio seconds late, unlike a microphone. One low-latency listener makes it run in
# 10 ms blocks, as a sound card's capture does.
parec --latency-msec=10 -d corvelle_mic >/dev/null &
listener_pid=$!
# Tests stop and resume the server to stand for one that answers slowly.
export CORVELLE_TEST_PULSE_PID=$pulse_pid
"$@"

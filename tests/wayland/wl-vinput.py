#!/usr/bin/python3
# wl-vinput.py -- keeps one virtual pointer and one virtual keyboard (full "us" keymap) on the
# compositor's seat (wlroots protocols, raw wire format, no bindings) and replays lines from
# stdin: "abs X Y" | "btn CODE 0|1" | "key CODE 0|1" | "combo CODE..." | "tap CODE..." | "quit".
# "tap" presses and releases each key in turn (typing). Prints "ready"
# once both devices exist, and "ok" after each line once the compositor has handled it.
import array, os, select, socket, struct, subprocess, sys, time

W, H = int(os.environ.get('VIN_W', 1280)), int(os.environ.get('VIN_H', 800))
s = socket.socket(socket.AF_UNIX)
s.connect(os.path.join(os.environ['XDG_RUNTIME_DIR'], os.environ['WAYLAND_DISPLAY']))


def msg(obj, op, p=b'', fds=None):
    m = struct.pack('<II', obj, ((8 + len(p)) << 16) | op) + p
    if fds:
        s.sendmsg([m], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array('i', fds))])
    else:
        s.sendall(m)


def wstr(t):
    b = t.encode() + b'\0'
    return struct.pack('<I', len(b)) + b + b'\0' * (-len(b) % 4)


buf = b''


def roundtrip(callback_id, on_global=None):
    # wl_display.sync, then read until that callback's done event.
    global buf
    msg(1, 0, struct.pack('<I', callback_id))
    while True:
        data = s.recv(65536)
        if not data:
            sys.exit('compositor closed the connection')
        buf += data
        while len(buf) >= 8:
            obj, so = struct.unpack('<II', buf[:8])
            n = so >> 16
            if len(buf) < n:
                break
            p, buf = buf[8:n], buf[n:]
            if obj == 1 and so & 0xffff == 0:
                sys.exit('protocol error: %r' % p)
            if on_global and obj == 2 and so & 0xffff == 0:
                name, ln = struct.unpack('<II', p[:8])
                on_global(p[8:7 + ln].decode(), name)
            if obj == callback_id:
                return


glob = {}
msg(1, 1, struct.pack('<I', 2))  # get_registry -> 2
roundtrip(3, lambda iface, name: glob.setdefault(iface, name))
for need in ('wl_seat', 'zwlr_virtual_pointer_manager_v1', 'zwp_virtual_keyboard_manager_v1'):
    if need not in glob:
        sys.exit('the compositor offers no ' + need)


def bind(iface, nid, version=1):
    msg(2, 0, struct.pack('<I', glob[iface]) + wstr(iface) + struct.pack('<II', version, nid))


# New ids strictly in order, or the compositor drops the client.
bind('wl_seat', 4)
bind('zwlr_virtual_pointer_manager_v1', 5)
msg(5, 0, struct.pack('<II', 4, 6))  # create_virtual_pointer(seat) -> 6
bind('zwp_virtual_keyboard_manager_v1', 7)
msg(7, 0, struct.pack('<II', 4, 8))  # create_virtual_keyboard(seat) -> 8
keymap = subprocess.run(['xkbcli', 'compile-keymap', '--layout', 'us'], check=True,
                        capture_output=True).stdout + b'\0'
fd = os.memfd_create('keymap')
os.write(fd, keymap)
msg(8, 0, struct.pack('<II', 1, len(keymap)), [fd])  # keymap(XKB_V1, fd, size)
next_id = 9
roundtrip(next_id)
next_id += 1


def ms():
    return int(time.monotonic() * 1000) & 0xffffffff


# wlroots does not derive the modifier state from virtual key events: it is sent as well.
MODS = {42: 1, 54: 1, 29: 4, 97: 4, 56: 8, 100: 8, 125: 64}
mods = 0


def key(code, state):
    global mods
    msg(8, 1, struct.pack('<III', ms(), code, state))
    if code in MODS:
        mods = (mods | MODS[code]) if state else (mods & ~MODS[code])
        msg(8, 2, struct.pack('<IIII', mods, 0, 0, 0))
print('ready', flush=True)
for line in sys.stdin:
    a = line.split()
    if not a:
        continue
    c, n = a[0], [int(x) for x in a[1:]]
    if c == 'abs':
        # The protocol's position is unsigned: a point off the output stops at its edge.
        x, y = min(max(n[0], 0), W), min(max(n[1], 0), H)
        msg(6, 1, struct.pack('<IIIII', ms(), x, y, W, H))
        msg(6, 4)
    elif c == 'btn':
        msg(6, 2, struct.pack('<III', ms(), n[0], n[1]))
        msg(6, 4)
    elif c == 'key':
        key(n[0], n[1])
    elif c == 'combo':
        for k in n + [-k for k in reversed(n)]:
            key(abs(k), 1 if k > 0 else 0)
    elif c == 'tap':
        for k in n:
            key(k, 1)
            key(k, 0)
    elif c == 'quit':
        break
    roundtrip(next_id)
    next_id += 1
    print('ok', flush=True)
msg(6, 8)  # destroy the pointer
msg(8, 3)  # and the keyboard

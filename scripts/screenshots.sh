#!/usr/bin/env bash
# Makes the README's pictures again: starts the window on a virtual X display
# (Xvfb) with a loop-back device (socat), drives it with its keyboard
# shortcuts and saves pictures of it into docs/:
#   docs/kavlin-connected.png   connected, a macro sent and received back
#   docs/kavlin-link-test.png   the Tester panel with a link test running
#   docs/kavlin-hex.png         the hex view of what arrived
#   docs/kavlin-timeline.png    timestamps, events and sent lines
#   docs/kavlin-find.png        the find bar over the input view
#   docs/kavlin-send-file.png   a file send under way, with its progress row
#   docs/kavlin-plot.png        the Plot panel fed by a sensor
#   docs/kavlin-frames.png      the Frames panel answering a Modbus RTU master
# Names given as arguments (kavlin-frames.png ...) make only those pictures.
# Needs xvfb, xdotool and socat (scripts/setup.sh installs them).
set -euo pipefail
only=("$@")
cd "$(dirname "$0")/.."
root=$(pwd)
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target kavlin portmesh kavlin_grab_window >/dev/null
. tests/desktop/xvfb.sh
work=$(mktemp -d)
trap 'cleanup_xvfb; rm -rf "$work"' EXIT
cp build/default/bin/kavlin build/default/bin/libportmesh.so "$work/"
mkdir -p docs

start_xvfb 1280x720x24
start_bg socat pty,raw,echo=0,link="$work/port" exec:cat
for i in $(seq 100); do [ -e "$work/port" ] && break; sleep 0.1; done

# Whether picture $1 is to be made (all of them without arguments).
wanted() {
    local name
    [ ${#only[@]} -eq 0 ] && return 0
    for name in "${only[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

# One picture: settings text, keys pressed after start, file name.
shoot() {
    local ini=$1 keys=$2 out=$3 pid win
    wanted "$out" || return 0
    printf '%b' "$ini" >"$work/kavlin.ini"
    "$work/kavlin" &
    pid=$!
    win=$(wait_window '^Kavlin v2\.7')
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    for k in $keys; do
        case $k in
            type:*) xdotool type --window "$win" --delay 50 "${k#type:}" ;;
            click:*) xy=${k#click:}; xdotool mousemove --window "$win" "${xy%,*}" "${xy#*,}" click 1 ;;
            wait:*) sleep "${k#wait:}" ;;
            size:*) wh=${k#size:}; xdotool windowsize "$win" "${wh%,*}" "${wh#*,}" ;;
            *) xdotool key --window "$win" "$k" ;;
        esac
        sleep 0.5
    done
    sleep 1.5
    build/default/bin/kavlin_grab_window "$win" "$root/docs/$out"
    kill -TERM "$pid"
    wait "$pid" || true
    echo "docs/$out"
}

port="[ComPort]\nPort=$work/port\nBaudRate=115200\n"
macros="[Makro]\nMakro1Text=Hello, Kavlin\nMakro1End=CRLF\nMakro2Text=AT+GMR\nMakro2End=CR\nMakro4Text=\$55\n"
shoot "$port$macros" "alt+c alt+1 alt+2 alt+1" kavlin-connected.png
shoot "$port$macros[Test]\nInterval=12\n" "alt+c alt+t alt+s" kavlin-link-test.png
shoot "$port$macros[Terminal]\nShowHEX=1\n" "alt+c alt+1" kavlin-hex.png
shoot "$port$macros[Terminal]\nTimestamps=1\nShowEvents=1\nShowSent=1\n" "alt+c alt+1 alt+2 alt+1" \
    kavlin-timeline.png
shoot "$port$macros" "alt+c alt+1 alt+2 alt+1 alt+2 click:400,150 ctrl+f type:Kavlin Return" \
    kavlin-find.png
# A slow send (2 ms a byte) of a firmware image in Intel hex records, chosen in the file
# dialog by its path.
head -c 49152 /dev/urandom | od -An -tx1 -w16 -v | tr -d ' ' | tr a-f A-F | sed 's/^/:10/' \
    >"$work/firmware.hex"
shoot "$port$macros[Send]\nCharDelay=2\n" "alt+c alt+f type:$work/firmware.hex Return" \
    kavlin-send-file.png

# A sensor printing two named values 100 times a second, for the plot.
cat >"$work/sensor.py" <<'PY'
import math, sys, time
t = 0.0
while True:
    sys.stdout.write("sin:%.4f,cos:%.4f\r\n" % (math.sin(t), 0.6 * math.cos(2.3 * t)))
    sys.stdout.flush()
    t += 0.02
    time.sleep(0.01)
PY
start_bg socat pty,raw,echo=0,link="$work/sensor" exec:"/usr/bin/python3 -u $work/sensor.py"
for i in $(seq 100); do [ -e "$work/sensor" ] && break; sleep 0.1; done
shoot "[ComPort]\nPort=$work/sensor\nBaudRate=115200\n" "alt+c alt+l wait:6" kavlin-plot.png

# A Modbus RTU master polling a meter on unit 1 every 0.4 s (read three
# holding registers, now and then a write, every tenth frame spoilt on the way),
# on the other end of a pseudo-terminal pair; the window answers from its
# register table with "Auto reply" on.
cat >"$work/master.py" <<'PY'
import os, sys, termios, time, tty
def crc(data):
    c = 0xFFFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return bytes([c & 0xFF, c >> 8])
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)
n = 0
while True:
    if n % 5 == 3:
        frame = bytes([1, 6, 0, 1, 0, 40 + n % 7])
    else:
        frame = bytes([1, 3, 0, 0, 0, 3])
    frame += crc(frame)
    if n % 10 == 8:
        frame = frame[:-1] + bytes([frame[-1] ^ 0x55])
    os.write(fd, frame)
    time.sleep(0.4)
    try:
        os.read(fd, 256)
    except BlockingIOError:
        pass
    n += 1
PY
if wanted kavlin-frames.png; then
    start_bg socat pty,raw,echo=0,link="$work/meter" pty,raw,echo=0,link="$work/plc"
    for i in $(seq 100); do [ -e "$work/meter" ] && [ -e "$work/plc" ] && break; sleep 0.1; done
    start_bg /usr/bin/python3 -u "$work/master.py" "$work/plc"
    frames="[Frames]\nMode=gap\nDecoder=modbus\n[Replies]\n"
    frames+="Rule1=match hex 01 10 * ; reply hex 01 90 01 ; check crc16modbus\n"
    frames+="Registers=unit 1 start 0 values 2301 499 1200\n"
    shoot "[ComPort]\nPort=$work/meter\nBaudRate=19200\nStopBits=1\n$frames" \
        "size:970,545 alt+m alt+r alt+c wait:5" kavlin-frames.png
fi

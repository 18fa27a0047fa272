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
#   docs/kavlin-light.png       ANSI colours, sent lines and events on a light desktop
#   docs/kavlin-dark.png        the same on a dark desktop (qt6ct's "darker" palette)
#   docs/kavlin-zoom.png        the views zoomed (Ctrl+Plus) with the View menu open
#   docs/kavlin-profile.png     started with --settings plc.ini: the title names it
#   docs/kavlin-plot.png        the Plot panel following a sensor's two named values
#   docs/kavlin-plot-zoomed.png the same paused, zoomed in with the wheel, the mouse's read-out
#   docs/kavlin-tap.png         the Tap panel between a device and its host program
#   docs/kavlin-frames.png      the Frames panel answering a Modbus RTU master
# Needs xvfb, xdotool, socat and qt6ct (scripts/setup.sh installs them).
#   scripts/screenshots.sh [NAME.png...]   makes only the pictures named
set -euo pipefail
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

# One picture: settings text, keys pressed after start, file name; then
# optionally the environment (NAME=value ...), the program's arguments, and
# "with-menus" for a picture of the screen where the window is (an open menu
# included).
wanted=" $* "
# Whether picture $1 is to be made (all of them without arguments).
wanted_picture() { [ "$wanted" = "  " ] || [[ $wanted == *" $1 "* ]]; }
shoot() {
    local ini=$1 keys=$2 out=$3 env=${4:-} args=${5:-} grab=${6:-} pid win
    if [ "$wanted" != "  " ] && [[ $wanted != *" $out "* ]]; then return 0; fi
    printf '%b' "$ini" >"$work/kavlin.ini"
    # shellcheck disable=SC2086
    env $env "$work/kavlin" $args &
    pid=$!
    win=$(wait_window '^Kavlin v2\.7')
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    for k in $keys; do
        case $k in
            type:*) xdotool type --window "$win" --delay 50 "${k#type:}" ;;
            click:*) xy=${k#click:}; xdotool mousemove --window "$win" "${xy%,*}" "${xy#*,}" click 1 ;;
            rclick:*) xy=${k#rclick:}; xdotool mousemove --window "$win" "${xy%,*}" "${xy#*,}" click 3 ;;
            wheel:*) xy=${k#wheel:}; xdotool mousemove --window "$win" "${xy%,*}" "${xy#*,}" click 4 ;;
            move:*) xy=${k#move:}; xdotool mousemove --window "$win" "${xy%,*}" "${xy#*,}" ;;
            wait:*) sleep "${k#wait:}" ;;
            size:*) wh=${k#size:}; xdotool windowsize "$win" "${wh%,*}" "${wh#*,}" ;;
            *) xdotool key --window "$win" "$k" ;;
        esac
        sleep 0.5
    done
    sleep 1.5
    if [ "$grab" = with-menus ]; then
        # The screen where the window is: an open menu is a window of its own.
        eval "$(xdotool getwindowgeometry --shell "$win")"
        build/default/bin/kavlin_grab_window --area "$X" "$Y" "$WIDTH" "$HEIGHT" "$root/docs/$out"
    else
        build/default/bin/kavlin_grab_window "$win" "$root/docs/$out"
    fi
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
# Paused, three wheel notches in around the mouse, the read-out beside it.
shoot "[ComPort]\nPort=$work/sensor\nBaudRate=115200\n" \
    "alt+c alt+l wait:6 alt+p wheel:800,200 wheel:800,200 wheel:800,200 move:830,220" \
    kavlin-plot-zoomed.png

# A board that answers a line with a boot log in colours (SGR: bold, the 16
# colours, 256 colours, 24-bit) and other sequences (erase line, title,
# cursor) a terminal hides.
cat >"$work/board.py" <<'PY'
import sys
E = "\x1b["
def out(s):
    sys.stdout.write(s)
    sys.stdout.flush()
while True:
    c = sys.stdin.read(1)
    if not c:
        break
    if c != "\r":
        continue
    out(E + "1m=== board v1.4 boot ===" + E + "0m\r\n")
    out("[" + E + "32m  OK  " + E + "0m] clock 168 MHz, flash 1024 KiB\r\n")
    out("[" + E + "33m WARN " + E + "0m] battery " + E + "1;33m3.1 V" + E + "0m\r\n")
    out("[" + E + "1;31mFAILED" + E + "0m] sensor 0x48: no answer\r\n")
    out(E + "38;5;39mnet" + E + "0m ip 192.168.1.17 " + E + "30;48;5;40m link up " + E + "0m\r\n")
    out("256: " + "".join(E + "48;5;%dm  " % n for n in (196, 202, 208, 214, 226, 46, 51, 21, 93, 201)) + E + "0m\r\n")
    out("rgb: " + "".join(E + "48;2;%d;%d;%dm " % (255 - 8 * i, 8 * i, 128) for i in range(32)) + E + "0m\r\n")
    out(E + "2K" + "\x1b]0;board\x07" + E + "?25l" + E + "36mboard>" + E + "0m ")
PY
start_bg socat pty,raw,echo=0,link="$work/board" exec:"/usr/bin/python3 -u $work/board.py"
for i in $(seq 100); do [ -e "$work/board" ] && break; sleep 0.1; done
board="[ComPort]\nPort=$work/board\nBaudRate=115200\n[Makro]\nMakro1Text=boot\nMakro1End=CR\n"
colours="[Terminal]\nShowEvents=1\nShowSent=1\nAnsiColors=1\n"
shoot "$board$colours" "alt+c alt+1" kavlin-light.png
# A dark desktop: the palette comes from the platform theme (qt6ct here).
mkdir -p "$work/config/qt6ct"
printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\n' \
    >"$work/config/qt6ct/qt6ct.conf"
shoot "$board$colours" "alt+c alt+1" kavlin-dark.png \
    "QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME=$work/config"
# Zoomed twice, the View menu opened by a right click in the input view.
shoot "$board$colours" "alt+c alt+1 ctrl+plus ctrl+plus rclick:330,120" kavlin-zoom.png "" "" \
    with-menus
# A profile named on the command line (ANSI colours off there: the sequences
# show as bytes), the View menu's Profiles open.
printf '[ComPort]\nPort=%s\nBaudRate=115200\n[Makro]\nMakro1Text=boot\nMakro1End=CR\n' \
    "$work/board" >"$work/plc.ini"
shoot "" "alt+c alt+1 rclick:230,150 move:290,242 wait:1" kavlin-profile.png "" \
    "--settings $work/plc.ini" with-menus

# The tap: a "PLC" answering register reads 3 ms after each request, and a
# host program that polls it through the window's pseudo-terminal
# ($work/ttyHOST) instead of the device.
cat >"$work/plc.py" <<'PY'
import os, time
values = {b"40001": 1234, b"40002": 56, b"40003": 7, b"40004": 31000}
buf = b""
while True:
    data = os.read(0, 256)
    if not data:
        break
    buf += data
    while b"\r" in buf:
        line, buf = buf.split(b"\r", 1)
        reg = line.split()[-1] if line.split() else b"?"
        time.sleep(0.003)
        values[reg] = values.get(reg, 0) + 1
        os.write(1, b"%s=%d\r\n" % (reg, values[reg]))
PY
cat >"$work/host.py" <<'PY'
import os, select, sys, time, tty
path = sys.argv[1]
while not os.path.exists(path):
    time.sleep(0.05)
try:
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    n = 0
    while True:
        os.write(fd, b"READ %d\r" % (40001 + n % 4))
        got, end = b"", time.time() + 1
        while not got.endswith(b"\n") and time.time() < end:
            if select.select([fd], [], [], 0.1)[0]:
                got += os.read(fd, 256)
        n += 1
        time.sleep(0.12)
except OSError:
    pass
PY
start_bg socat pty,raw,echo=0,link="$work/plc" exec:"/usr/bin/python3 -u $work/plc.py"
for i in $(seq 100); do [ -e "$work/plc" ] && break; sleep 0.1; done
start_bg /usr/bin/python3 "$work/host.py" "$work/ttyHOST"
# The "Tap" button, then the panel's "Start" (places in the window at 96 dpi).
shoot "[ComPort]\nPort=$work/plc\nBaudRate=115200\n[Terminal]\nTimestamps=1\n[Tap]\nSideB=pty://$work/ttyHOST\n" \
    "alt+c click:88,468 click:678,93 wait:3" kavlin-tap.png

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
if wanted_picture kavlin-frames.png; then
    start_bg socat pty,raw,echo=0,link="$work/meter" pty,raw,echo=0,link="$work/plc"
    for i in $(seq 100); do [ -e "$work/meter" ] && [ -e "$work/plc" ] && break; sleep 0.1; done
    start_bg /usr/bin/python3 -u "$work/master.py" "$work/plc"
    frames="[Frames]\nMode=gap\nDecoder=modbus\n[Replies]\n"
    frames+="Rule1=match hex 01 10 * ; reply hex 01 90 01 ; check crc16modbus\n"
    frames+="Registers=unit 1 start 0 values 2301 499 1200\n"
    shoot "[ComPort]\nPort=$work/meter\nBaudRate=19200\nStopBits=1\n$frames" \
        "size:970,545 alt+m alt+r alt+c wait:5" kavlin-frames.png
fi

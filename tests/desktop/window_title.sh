#!/usr/bin/env bash
# The window manager's name of a window (_NET_WM_NAME) is exactly the
# window's caption, with nothing appended: "Kavlin v2.7" for the first
# window, "Kavlin - Slave" for one made by "Create new instance"; started
# with a profile (--settings FILE), the title names the file.
# Usage: window_title.sh <kavlin program>
set -euo pipefail
. "$(dirname "$0")/xvfb.sh"
program=$1
work=$(mktemp -d)
trap 'cleanup_xvfb; rm -rf "$work"' EXIT
cp "$program" "$work/kavlin"  # its settings file goes beside it, in the temporary folder

start_xvfb
start_bg "$work/kavlin"
main=$(wait_window '^Kavlin v2\.7')
name=$(xprop -id "$main" _NET_WM_NAME)
echo "$name"
[ "$name" = '_NET_WM_NAME(UTF8_STRING) = "Kavlin v2.7"' ]

# "Create new instance" (clicked by its place in the window) opens a further window.
xdotool mousemove --window "$main" --sync 88 248 click 1
further=$(wait_window '^Kavlin - Slave')
name=$(xprop -id "$further" _NET_WM_NAME)
echo "$name"
[ "$name" = '_NET_WM_NAME(UTF8_STRING) = "Kavlin - Slave"' ]
kill "$BG_PID"
wait "$BG_PID" 2>/dev/null || true

# A profile given on the command line, relative to the working folder.
(cd "$work" && exec "$work/kavlin" --settings plc.ini) &
BG_PIDS+=("$!")
profiled=$(wait_window '^Kavlin v2\.7 ')
name=$(LC_ALL=C.UTF-8 xprop -id "$profiled" _NET_WM_NAME)
echo "$name"
[ "$name" = '_NET_WM_NAME(UTF8_STRING) = "Kavlin v2.7 — plc.ini"' ]
echo "window names ok"

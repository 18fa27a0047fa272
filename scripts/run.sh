#!/usr/bin/env bash
# Sets up what is missing, builds Kavlin and starts it; arguments go to the
# program. The window needs a display: without one (no DISPLAY, no
# WAYLAND_DISPLAY and no QT_QPA_PLATFORM) it says so and ends with status 2
# before building anything.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'MSG'
Kavlin is a window program and needs a display, but none was found
(DISPLAY and WAYLAND_DISPLAY are not set).
- On a desktop, run scripts/run.sh from a terminal inside the desktop session.
- Over ssh, connect with X forwarding: ssh -X host
- On a machine without a screen, run it on a virtual display:
    xvfb-run -a scripts/run.sh        (package xvfb)
MSG
    exit 2
fi

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target kavlin portmesh
exec build/default/bin/kavlin "$@"

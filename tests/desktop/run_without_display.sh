#!/usr/bin/env bash
# scripts/run.sh on a machine without a display says what to do and ends
# with status 2, before setting up or building anything.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/scripts/run.sh" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 2 ] || { echo "status $rc, expected 2"; exit 1; }
grep -q "needs a display" <<<"$out" || exit 1
grep -q "xvfb-run -a scripts/run.sh" <<<"$out" || exit 1

#!/usr/bin/env bash
# `cmake --install` into a temporary prefix gives the installed layout, and
# the installed program, whose folder the user cannot write, keeps its
# settings in the per-user file. The program runs offscreen; SIGTERM closes
# its window the orderly way, which saves the settings.
# Usage: install.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in lib/kavlin/kavlin lib/kavlin/libportmesh.so share/applications/kavlin.desktop \
         share/icons/hicolor/scalable/apps/kavlin.svg share/metainfo/org.kavlin.Kavlin.metainfo.xml \
         share/man/man1/kavlin.1.gz share/doc/kavlin/copyright share/doc/kavlin/changelog.gz; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ "$(readlink "$prefix/bin/kavlin")" = ../lib/kavlin/kavlin ] || fail "bin/kavlin is not a link into lib/kavlin"
if [ -e "$prefix/lib/kavlin/kavlin-cli" ]; then
    [ "$(readlink "$prefix/bin/kavlin-cli")" = ../lib/kavlin/kavlin-cli ] || fail "bin/kavlin-cli link"
fi

# A user who cannot write the program's folder: root runs it as nobody.
config=$work/config
mkdir "$config"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$config"
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
    chmod -R a-w "$prefix/lib/kavlin"
fi
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$config" \
    HOME="$config" "${run_as[@]}" "$prefix/bin/kavlin" &
pid=$!
# Wait until the program has taken SIGTERM over (its window is up by then).
for i in $(seq 300); do
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    if (( (16#${mask:-0} >> 14) & 1 )); then break; fi
    sleep 0.1
done
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "the program ended with status $rc"
[ -f "$config/kavlin/kavlin.ini" ] || fail "no per-user settings file"
grep -q '^\[ComPort\]' "$config/kavlin/kavlin.ini" || fail "per-user file lacks [ComPort]"
[ ! -e "$prefix/lib/kavlin/kavlin.ini" ] || fail "settings written into the program's folder"
echo "installed layout and per-user settings ok"

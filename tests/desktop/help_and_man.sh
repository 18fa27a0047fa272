#!/usr/bin/env bash
# What a newcomer reads first says what the program takes: `kavlin --help`
# and the man page kavlin(1) both name PORT and BAUD, every port name
# (device, tcp://, rfc2217://, loop://, pty://), the options, the settings
# file, the log and the exit status; the man page renders without warnings.
# Usage: help_and_man.sh <kavlin program> <kavlin.1>
set -euo pipefail
program=$1
page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help)
echo "$help"
for want in PORT BAUD /dev/ttyACM0 COMn tcp://HOST:PORT rfc2217://HOST:PORT loop:// pty:// \
            --help --version --settings kavlin.ini XDG_CONFIG_HOME 'Log...' 'Settings file:' \
            'Exit status'; do
    grep -qF -- "$want" <<<"$help" || fail "--help does not mention $want"
done

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
for want in 'kavlin [PORT [BAUD]]' --help --version tcp://HOST:PORT rfc2217://HOST:PORT \
            loop:// pty:// COMn /dev/pts/N kavlin.ini XDG_CONFIG_HOME 'EXIT STATUS' 'Log...' \
            '--settings FILE'; do
    grep -qF -- "$want" <<<"$text" || fail "the man page does not mention $want"
done
# The exit statuses the help names are those of the man page.
for status in 0 1 2; do
    grep -qE "^ +$status( |\$)" <<<"$text" || fail "the man page does not explain exit status $status"
done
echo "help and man page ok"

#!/usr/bin/env bash
# cpack makes a Debian package with the installed layout under /usr and the
# dependencies apt needs to pull in, and lintian finds no errors in it.
# Usage: package.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/kavlin_*.deb)
list=$(dpkg-deb -c "$deb" | awk '{print $6 $7 $8}')
echo "$list"
for f in ./usr/lib/kavlin/kavlin ./usr/lib/kavlin/libportmesh.so ./usr/bin/kavlin-\>../lib/kavlin/kavlin \
         ./usr/share/applications/kavlin.desktop ./usr/share/icons/hicolor/scalable/apps/kavlin.svg \
         ./usr/share/metainfo/org.kavlin.Kavlin.metainfo.xml ./usr/share/man/man1/kavlin.1.gz \
         ./usr/share/doc/kavlin/copyright ./usr/share/doc/kavlin/changelog.gz; do
    grep -qxF -- "$f" <<<"$list" || fail "$f missing from the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libqt6widgets6 libqt6gui6 libc6 qt6-qpa-plugins libqt6svg6; do
    grep -q "$d" <<<"$depends" || fail "$d missing from Depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = kavlin ] || fail "package name"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -q localhost <<<"$maintainer" && fail "maintainer at localhost: $maintainer"
# Errors fail the test; warnings and notes are shown.
lintian --fail-on error "$deb" 2>&1 |
    tee "$work/lintian.log" || fail "lintian reports errors"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
echo "package ok: $(basename "$deb")"

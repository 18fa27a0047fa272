#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators.
set -euo pipefail
dir=$(dirname "$0")/../../desktop
desktop-file-validate "$dir/kavlin.desktop"
appstreamcli validate --no-net "$dir/org.kavlin.Kavlin.metainfo.xml"

#!/usr/bin/env bash
# Installs what building and testing Kavlin needs on Debian, when missing.
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev ser2net
    clang libclang-rt-14-dev clang-tidy)
# Desktop program: the window icon (SVG icon engine), the window tests on a
# real X display, desktop file and metainfo checks, the Debian package.
packages+=(libqt6svg6 qt6-qpa-plugins xvfb xauth x11-utils xdotool desktop-file-utils appstream
           dpkg-dev fakeroot file lintian socat)
# kavlin-cli: command line and JSON.
packages+=(libcli11-dev nlohmann-json3-dev)
# Frames: libmodbus plays the Modbus RTU master and slave in the tests.
packages+=(libmodbus-dev)
# Rack reports: their tests read them with real consumers.
packages+=(python3-junitparser libxml2-utils prometheus)
# File transfer: zlib's CRC-32; in the tests, lrzsz and Python's xmodem as the far end.
packages+=(zlib1g-dev lrzsz python3-xmodem socat)
# Plot bench: Qt Charts draws the same points as the plot widget, for comparison
# (its CMake package needs Qt's OpenGL one).
packages+=(qt6-charts-dev libqt6opengl6-dev)
# Tap: its capture files are read back by tshark in the tests.
packages+=(tshark)
# Screenshots: a dark desktop palette through a platform theme.
packages+=(qt6ct)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test twice: in the
# normal build and in the build with AddressSanitizer and UBSan (the fuzz
# targets replay their corpora there); then clang-tidy and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

for preset in default asan; do
    echo "=== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)"
    echo "=== $preset tests"
    ctest --preset "$preset" -j2
done

# Static checks on the changed code, then a short fuzzing run of every target
# (both skip themselves when clang-tidy or clang is missing).
scripts/tidy.sh
scripts/fuzz.sh "${KAVLIN_FUZZ_SECONDS:-30}"

#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the C++ files changed
# since the last landed commit, and fails on any finding.
#   scripts/tidy.sh            files changed versus the merge base with main
#                              (on main itself: the files of the last commit)
#   scripts/tidy.sh --all      every C++ source file
#   KAVLIN_TIDY_BASE=<commit>  files changed since that commit
# Needs the compile commands of the default build (scripts/test.sh makes it).
# Without clang-tidy the script says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-tidy >/dev/null; then
    echo "=== clang-tidy is missing, skipped"
    exit 0
fi
if [ ! -f build/default/compile_commands.json ]; then
    cmake --preset default >/dev/null
fi

files=()
if [ "${1:-}" = "--all" ] || ! git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' 2>/dev/null || find . -name '*.cpp' -not -path './build*')
else
    base=${KAVLIN_TIDY_BASE:-}
    if [ -z "$base" ]; then
        branch=$(git rev-parse --abbrev-ref HEAD)
        if [ "$branch" != main ] && git rev-parse --verify -q main >/dev/null; then
            base=$(git merge-base HEAD main)
        fi
        if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
            base=$(git rev-parse -q --verify HEAD~1 || true)
        fi
    fi
    if [ -n "$base" ]; then
        # A changed header brings the sources of its folder along.
        mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
        for f in "${changed[@]}"; do
            case "$f" in
            *.cpp) files+=("$f") ;;
            *.h) mapfile -t -O "${#files[@]}" files < <(git ls-files "$(dirname "$f")/*.cpp") ;;
            esac
        done
    else
        mapfile -t files < <(git ls-files '*.cpp')
    fi
fi
# Only files the build knows (a removed or not configured file has no command).
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u |
    while read -r f; do [ -n "$f" ] && grep -q "\"file\": \".*/$f\"" build/default/compile_commands.json && echo "$f"; done)
if ((${#files[@]} == 0)); then
    echo "=== clang-tidy: no changed C++ files"
    exit 0
fi
echo "=== clang-tidy on ${#files[@]} files"
printf '%s\n' "${files[@]}" | xargs -P"$(nproc)" -n1 clang-tidy -p build/default --quiet \
    --warnings-as-errors='*' 2>/dev/null

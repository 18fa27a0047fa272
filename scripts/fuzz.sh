#!/usr/bin/env bash
# Builds the libFuzzer programs (preset "fuzz", clang) and fuzzes each target
# for a short while, starting from its checked-in corpus fuzz/corpus/<name>.
#   scripts/fuzz.sh [seconds per target, default 30] [target names...]
# New inputs the fuzzer finds stay in a temporary folder (the checked-in
# corpus is not changed). A broken rule or a crash stops with its input saved
# as build/fuzz/crash-<target>-*; add it to the corpus together with the fix.
# Without clang and its fuzzer runtime the script says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
# A fixed seed by default, so a run can be repeated; KAVLIN_FUZZ_SEED=0 lets libFuzzer pick one.
seed=${KAVLIN_FUZZ_SEED:-1}
shift || true

if ! command -v clang++ >/dev/null ||
    ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "=== fuzz: clang or its fuzzer runtime is missing, skipped"
    exit 0
fi

echo "=== fuzz build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
    for corpus in fuzz/corpus/*/; do
        targets+=("$(basename "$corpus")")
    done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
    mkdir -p "$work/$t"
    echo "=== fuzz $t for ${seconds}s"
    build/fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -seed="$seed" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/crash-$t-" "$work/$t" "fuzz/corpus/$t" 2>"$work/$t.log" || {
        tail -40 "$work/$t.log"
        echo "=== fuzz $t FAILED; input saved as build/fuzz/crash-$t-*"
        exit 1
    }
    grep -E 'stat::number_of_executed_units' "$work/$t.log" || true
done

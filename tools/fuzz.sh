#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default) from a scratch copy of its seeds, so the committed corpus
# never grows. Exits non-zero and names the reproducer when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=(numberreading recordline)

echo "== Build fuzz targets (clang, libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ \
    cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
for t in "${targets[@]}"; do
    echo "== Fuzz $t for ${seconds}s"
    cp -r "fuzz/corpus/$t" "$scratch/$t"
    # Reproducers outlive the scratch folder; clear old ones so only this run's are named.
    artifacts="build-fuzz/artifacts/$t"
    rm -rf "$artifacts"
    mkdir -p "$artifacts"
    # The record file reader sees up to 4097 bytes, so inputs must get past 4096.
    max_len=4096
    [ "$t" = recordline ] && max_len=8192
    rc=0
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "build-fuzz/fuzz_$t" "$scratch/$t" \
            -dict="fuzz/$t.dict" -max_len="$max_len" \
            -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 \
            >"build-fuzz/$t.log" 2>&1 || rc=$?
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "build-fuzz/$t.log" || true
    shopt -s nullglob
    found=("$artifacts"/*)
    shopt -u nullglob
    if [ "$rc" -ne 0 ] || [ "${#found[@]}" -gt 0 ]; then
        failed=1
        echo "!! fuzz_$t failed (exit $rc); log: build-fuzz/$t.log"
        grep -E 'ERROR|SUMMARY|runtime error' "build-fuzz/$t.log" | head -n 5 || true
        for f in "${found[@]}"; do
            echo "!! reproducer: $f   (rerun: build-fuzz/fuzz_$t $f)"
        done
    fi
done
exit "$failed"

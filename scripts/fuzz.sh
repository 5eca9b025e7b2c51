#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build tree for a bounded number of inputs.
# Usage: scripts/fuzz.sh BUILD_DIR [RUNS]
set -euo pipefail
dir="$1"; runs="${2:-20000}"
passed=0; failed=0
for target in "$dir"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name="$(basename "$target")"
    corpus="$dir/fuzz/corpus/$name"
    mkdir -p "$corpus"
    if ASAN_OPTIONS=detect_leaks=1 "$target" -runs="$runs" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 "$corpus" > "$dir/fuzz/$name.log" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "fuzz target $name failed:"; tail -n 40 "$dir/fuzz/$name.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

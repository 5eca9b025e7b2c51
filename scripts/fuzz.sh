#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build tree, all at once, each for a bounded
# number of inputs and at most a bounded time. A target's own libFuzzer flags,
# such as a tighter memory limit, are read from tests/fuzz/<target>.options
# (flags separated by blanks or lines); they come last and so win. Crashing,
# slow or leaking inputs are saved in the build tree beside the target's log.
# The time one input may take only ends a hang: the targets run side by side,
# often beside other work, and a busy machine must not fail an input that is
# merely slow there (memory, the usual cause of slowness, has its own limit).
# Usage: scripts/fuzz.sh BUILD_DIR [RUNS] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; runs="${2:-20000}"; seconds="${3:-180}"
pids=(); names=()
for target in "$dir"/fuzz/fuzz_*; do
    [ -x "$target" ] && [ -f "$target" ] || continue
    name="$(basename "$target")"
    corpus="$dir/fuzz/corpus/$name"
    mkdir -p "$corpus"
    own=()
    if [ -f "$root/tests/fuzz/$name.options" ]; then
        read -r -d '' -a own < "$root/tests/fuzz/$name.options" || true
    fi
    ASAN_OPTIONS=detect_leaks=1 "$target" -runs="$runs" -max_total_time="$seconds" -max_len=4096 \
        -timeout=120 -rss_limit_mb=2048 -artifact_prefix="$dir/fuzz/$name-" "${own[@]}" "$corpus" > "$dir/fuzz/$name.log" 2>&1 &
    pids+=($!); names+=("$name")
done
passed=0; failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "fuzz target ${names[$i]} failed:"; tail -n 40 "$dir/fuzz/${names[$i]}.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Measures the demo headless (SDL's offscreen driver, no display needed):
#   - the time from start to the first presented frame,
#   - the CPU time per frame while the demo runs,
#   - the peak resident memory.
# Usage: scripts/measure-demo.sh [BUILD_DIR]
# Without BUILD_DIR the release tree is built (as scripts/run.sh does) and used.
#
# How: the demo is started twice with the test switches, once running about
# 1 s and once about 6 s, each ending with Esc. PrintScreen is held from the
# first turn of the window loop, so the screenshot saved at the first present
# marks the first frame (its file time, against the time just before the
# start). The extra CPU time of the longer run over its extra running time
# gives the CPU time per frame; presents are paced at 60 frames a second.
# The peak resident memory is that of the longer run, from /usr/bin/time.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ $# -ge 1 ]; then
    BUILD_DIR="$(cd "$1" && pwd)"
else
    pexil_install_packages
    BUILD_DIR="$PEXIL_ROOT/build/release"
    pexil_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
fi
EXE="$BUILD_DIR/Mosaro"
if [ ! -x "$EXE" ]; then
    echo "measure-demo: no Mosaro in $BUILD_DIR" >&2
    exit 1
fi
if [ ! -x /usr/bin/time ]; then
    echo "measure-demo: /usr/bin/time is missing (Debian package \"time\")" >&2
    exit 1
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PEXIL_MESSAGEBOX=log

# run NAME TURNS: runs the demo until Esc at that window-loop turn; leaves
# NAME's start (ns), end (ns), first frame (ns), CPU (s) and peak RSS (kB).
declare -A START END FIRST CPU RSS
run() {
    local name="$1" turns="$2" dir="$WORK/$1"
    mkdir -p "$dir"
    local start end
    start="$(date +%s%N)"
    (cd "$dir" && PEXIL_TEST_KEYS="PrintScreen:0-20" PEXIL_TEST_EXIT="escape:$turns" \
        /usr/bin/time -v -o "$dir/time.txt" "$EXE" 2>"$dir/stderr.txt") || {
        echo "measure-demo: the $name run failed; see its log:" >&2
        cat "$dir/Mosaro_log.html" >&2 || true
        exit 1
    }
    end="$(date +%s%N)"
    local shot
    shot="$(ls "$dir"/Screenshot/*.png 2>/dev/null | head -n 1)"
    if [ -z "$shot" ]; then
        echo "measure-demo: the $name run presented no frame" >&2
        exit 1
    fi
    START[$name]="$start"
    END[$name]="$end"
    FIRST[$name]="$(stat -c '%.9Y' "$shot" | tr -d .)"
    CPU[$name]="$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.3f", u + s}' "$dir/time.txt")"
    RSS[$name]="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.txt")"
}

run short 800
run long 5000

awk -v s1="${START[short]}" -v f1="${FIRST[short]}" -v e1="${END[short]}" -v c1="${CPU[short]}" \
    -v s2="${START[long]}" -v f2="${FIRST[long]}" -v e2="${END[long]}" -v c2="${CPU[long]}" \
    -v rss="${RSS[long]}" -v rss1="${RSS[short]}" 'BEGIN {
    first1 = (f1 - s1) / 1e6; first2 = (f2 - s2) / 1e6
    run1 = (e1 - f1) / 1e9; run2 = (e2 - f2) / 1e9
    frames = (run2 - run1) * 60
    printf "Start to first presented frame: %.0f ms (runs: %.0f ms, %.0f ms)\n", (first1 < first2 ? first1 : first2), first1, first2
    if (frames > 0) {
        printf "CPU time per frame:             %.2f ms (%.2f s of CPU over %.2f s more running, all threads)\n", (c2 - c1) * 1000 / frames, c2 - c1, run2 - run1
    } else {
        print "CPU time per frame:             not measurable (the longer run did not run longer)"
    }
    printf "Peak resident memory:           %.1f MiB (the shorter run: %.1f MiB)\n", rss / 1024, rss1 / 1024
}'

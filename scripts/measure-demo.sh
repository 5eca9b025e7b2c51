#!/usr/bin/env bash
# Measures the demo, and beside it a minimal SDL2 program drawing the same
# map (pexil_peer_window) measured the same way:
#   - the time from start to the first presented frame,
#   - the CPU time per frame and the share of one core while the demo idles,
#   - the peak resident memory.
# Under a private Xvfb (a real X window, the way the demo normally shows its
# frames) when Xvfb is installed, else headless with SDL's offscreen driver.
# Usage: scripts/measure-demo.sh [BUILD_DIR]
# Without BUILD_DIR the release tree is built (as scripts/run.sh does) and used.
#
# How: the demo is started twice with the test switches, once running about
# 1 s and once about 6 s, each ending with Esc. PrintScreen is held from the
# first turn of the window loop, so the screenshot saved at the first present
# marks the first frame (the file's creation time where the file system keeps
# it, else its last change, against the time just before the start; either
# still includes reading the frame back, which the peer does not do). The extra CPU time of the longer run over its extra running time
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
PEER="$BUILD_DIR/pexil_peer_window"
if [ ! -x "$EXE" ]; then
    echo "measure-demo: no Mosaro in $BUILD_DIR" >&2
    exit 1
fi
if [ ! -x "$PEER" ]; then
    cmake --build "$BUILD_DIR" --target pexil_peer_window >/dev/null || { echo "measure-demo: no pexil_peer_window" >&2; exit 1; }
fi
if [ ! -x /usr/bin/time ]; then
    echo "measure-demo: /usr/bin/time is missing (Debian package \"time\")" >&2
    exit 1
fi

WORK="$(mktemp -d)"
XVFB_PID=""
cleanup() {
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy PEXIL_MESSAGEBOX=log
if command -v Xvfb >/dev/null; then
    exec 3>"$WORK/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$WORK/display")"
    unset SDL_VIDEODRIVER WAYLAND_DISPLAY
    echo "Display: Xvfb $DISPLAY"
else
    export SDL_VIDEODRIVER=offscreen
    echo "Display: none (SDL's offscreen driver)"
fi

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
    # The screenshot's creation (where the file system records it), before
    # its encoding and writing; else its last change.
    local first
    first="$(stat -c '%.9W' "$shot" | tr -d .)"
    if [ -z "${first//0/}" ] || [ "$first" = "-" ]; then first="$(stat -c '%.9Y' "$shot" | tr -d .)"; fi
    FIRST[$name]="$first"
    CPU[$name]="$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.3f", u + s}' "$dir/time.txt")"
    RSS[$name]="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.txt")"
}

# peer NAME SECONDS: runs the minimal SDL2 window; the same results as run.
peer() {
    local name="$1" seconds="$2" dir="$WORK/$1"
    mkdir -p "$dir"
    local start end
    start="$(date +%s%N)"
    (cd "$dir" && /usr/bin/time -v -o "$dir/time.txt" "$PEER" "$seconds" >"$dir/first.txt" 2>"$dir/stderr.txt") || {
        echo "measure-demo: the $name run failed:" >&2
        cat "$dir/stderr.txt" >&2
        exit 1
    }
    end="$(date +%s%N)"
    START[$name]="$start"
    END[$name]="$end"
    FIRST[$name]="$(head -n 1 "$dir/first.txt")"
    CPU[$name]="$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.3f", u + s}' "$dir/time.txt")"
    RSS[$name]="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.txt")"
}

run short 800
run long 5000
peer peerShort 1
peer peerLong 6

# report TITLE SHORT LONG: the figures of one program from its two runs.
report() {
    awk -v title="$1" -v s1="${START[$2]}" -v f1="${FIRST[$2]}" -v e1="${END[$2]}" -v c1="${CPU[$2]}" \
        -v s2="${START[$3]}" -v f2="${FIRST[$3]}" -v e2="${END[$3]}" -v c2="${CPU[$3]}" \
        -v rss="${RSS[$3]}" -v rss1="${RSS[$2]}" 'BEGIN {
    print title
    first1 = (f1 - s1) / 1e6; first2 = (f2 - s2) / 1e6
    run1 = (e1 - f1) / 1e9; run2 = (e2 - f2) / 1e9
    frames = (run2 - run1) * 60
    printf "  Start to first presented frame: %.0f ms (runs: %.0f ms, %.0f ms)\n", (first1 < first2 ? first1 : first2), first1, first2
    if (frames > 0) {
        printf "  CPU time per frame:             %.2f ms (%.2f s of CPU over %.2f s more running, all threads)\n", (c2 - c1) * 1000 / frames, c2 - c1, run2 - run1
        printf "  Idle CPU:                       %.0f %% of one core\n", (c2 - c1) * 100 / (run2 - run1)
    } else {
        print "  CPU time per frame:             not measurable (the longer run did not run longer)"
    }
    printf "  Peak resident memory:           %.1f MiB (the shorter run: %.1f MiB)\n", rss / 1024, rss1 / 1024
}'
}
report "Mosaro:" short long
report "Minimal SDL2 window (the same map, SDL's renderer):" peerShort peerLong

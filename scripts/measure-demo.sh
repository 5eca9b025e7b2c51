#!/usr/bin/env bash
# Measures the demo, and beside it a minimal SDL2 program drawing the same
# map (pexil_peer_window) measured the same way:
#   - the time from start to the first presented frame,
#   - the CPU time per frame and the share of one core while the program
#     idles (all its threads: the software rasteriser's too),
#   - the peak resident memory.
# Under a private Xvfb (a real X window, the way the demo normally shows its
# frames) when Xvfb is installed, else headless with SDL's offscreen driver.
# Usage: scripts/measure-demo.sh [BUILD_DIR]
# Without BUILD_DIR the release tree is built (as scripts/run.sh does) and used.
#
# How: each program runs twice for about 7 s. The demo holds PrintScreen from
# the first turn of its window loop, so the screenshot saved at the first
# present marks the first frame (the file's creation time where the file
# system keeps it, else its last change, against the time just before the
# start; either still includes reading the frame back, which the peer does
# not do). The CPU time of the process (from /proc) is read 2 s after the
# first frame and again 4 s later: its growth over that time, with presents
# paced at 60 frames a second, is the idle figure. The demo is then ended
# with SIGTERM, as a desktop session ends it, and the peer ends by itself.
# The peak resident memory is the larger of the two runs', from /usr/bin/time.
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

# CpuTicks PID: the CPU time of the whole process so far, in clock ticks.
CpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null; }
TICKS="$(getconf CLK_TCK)"

# measure NAME FIRST_FILE: with the program started in the background as
# $PID (its first frame's time appearing in FIRST_FILE), samples its idle CPU
# time; leaves NAME's first frame (ns after START[NAME]) and CPU % in FIRST
# and IDLE.
declare -A START FIRST IDLE RSS
measure() {
    local name="$1" firstFile="$2"
    for _ in $(seq 100); do [ -s "$firstFile" ] && break; sleep 0.05; done
    sleep 2
    local c1 c2 t1 t2
    c1="$(CpuTicks "$PID")"; t1="$(date +%s%N)"
    sleep 4
    c2="$(CpuTicks "$PID")"; t2="$(date +%s%N)"
    if [ -z "$c1" ] || [ -z "$c2" ]; then
        echo "measure-demo: $name ended before it was measured" >&2
        exit 1
    fi
    IDLE[$name]="$(awk -v c="$((c2 - c1))" -v hz="$TICKS" -v t="$((t2 - t1))" 'BEGIN {printf "%.1f", c / hz * 1e9 / t * 100}')"
}

# PeakRss NAME DIR: the peak resident memory of the run, in kB.
PeakRss() { RSS[$1]="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$2/time.txt")"; }

# run NAME: one run of the demo.
run() {
    local name="$1" dir="$WORK/$1"
    mkdir -p "$dir"
    START[$name]="$(date +%s%N)"
    (cd "$dir" && PEXIL_TEST_KEYS="PrintScreen:0-20" exec /usr/bin/time -v -o "$dir/time.txt" "$EXE" 2>"$dir/stderr.txt") &
    local wrapper=$!
    PID=""
    for _ in $(seq 100); do PID="$(pgrep -P "$wrapper" -x Mosaro || true)"; [ -n "$PID" ] && break; sleep 0.02; done
    local shot=""
    for _ in $(seq 100); do
        shot="$(ls "$dir"/Screenshot/*.png 2>/dev/null | head -n 1 || true)"
        [ -n "$shot" ] && break
        sleep 0.05
    done
    if [ -z "$shot" ] || [ -z "$PID" ]; then
        echo "measure-demo: the $name run presented no frame; see its log:" >&2
        cat "$dir/Mosaro_log.html" >&2 || true
        exit 1
    fi
    # The screenshot's creation (where the file system records it), before
    # its encoding and writing; else its last change.
    local first
    first="$(stat -c '%.9W' "$shot" | tr -d .)"
    if [ -z "${first//0/}" ] || [ "$first" = "-" ]; then first="$(stat -c '%.9Y' "$shot" | tr -d .)"; fi
    FIRST[$name]="$first"
    measure "$name" "$shot"
    kill -TERM "$PID"
    wait "$wrapper" || {
        echo "measure-demo: the $name run failed; see its log:" >&2
        cat "$dir/Mosaro_log.html" >&2 || true
        exit 1
    }
    PeakRss "$name" "$dir"
}

# peer NAME: one run of the minimal SDL2 window; the same results as run.
peer() {
    local name="$1" dir="$WORK/$1"
    mkdir -p "$dir"
    START[$name]="$(date +%s%N)"
    (cd "$dir" && exec /usr/bin/time -v -o "$dir/time.txt" "$PEER" 7.5 >"$dir/first.txt" 2>"$dir/stderr.txt") &
    local wrapper=$!
    PID=""
    for _ in $(seq 100); do PID="$(pgrep -P "$wrapper" -x pexil_peer_wind || true)"; [ -n "$PID" ] && break; sleep 0.02; done
    measure "$name" "$dir/first.txt"
    wait "$wrapper" || {
        echo "measure-demo: the $name run failed:" >&2
        cat "$dir/stderr.txt" >&2
        exit 1
    }
    FIRST[$name]="$(head -n 1 "$dir/first.txt")"
    PeakRss "$name" "$dir"
}

run demo1
peer peer1
run demo2
peer peer2

# report TITLE RUN1 RUN2: the figures of one program from its two runs.
report() {
    awk -v title="$1" -v s1="${START[$2]}" -v f1="${FIRST[$2]}" -v s2="${START[$3]}" -v f2="${FIRST[$3]}" \
        -v i1="${IDLE[$2]}" -v i2="${IDLE[$3]}" -v r1="${RSS[$2]}" -v r2="${RSS[$3]}" 'BEGIN {
    print title
    first1 = (f1 - s1) / 1e6; first2 = (f2 - s2) / 1e6
    printf "  Start to first presented frame: %.0f ms (runs: %.0f ms, %.0f ms)\n", (first1 < first2 ? first1 : first2), first1, first2
    idle = (i1 < i2 ? i1 : i2)
    printf "  CPU time per frame:             %.2f ms (at 60 frames a second, all threads)\n", idle / 100 * 1000 / 60
    printf "  Idle CPU:                       %.0f %% of one core (runs: %.0f %%, %.0f %%)\n", idle, i1, i2
    printf "  Peak resident memory:           %.1f MiB (runs: %.1f MiB, %.1f MiB)\n", (r1 > r2 ? r1 : r2) / 1024, r1 / 1024, r2 / 1024
}'
}
report "Mosaro:" demo1 demo2
report "Minimal SDL2 window (the same map, SDL's renderer):" peer1 peer2

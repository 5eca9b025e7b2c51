#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the benchmarks
# headless (EGL surfaceless on Mesa's software renderer, no display needed),
# printing their table. Arguments go to pexil_bench, for example
#   scripts/bench.sh --benchmark_filter=Frame --benchmark_repetitions=3
# "scripts/bench.sh peers" runs only the engine against SDL2's renderer and
# raw OpenGL (the same frames), all configurations shuffled in each of five
# repetitions, and prints the medians. "scripts/bench.sh deferred" does the
# same for the deferred renderer's instanced boxes against raw OpenGL 4.5, and
# "scripts/bench.sh lines" for 100,000 lines a frame: the forward 3D renderer,
# the 2D renderer and raw OpenGL.
# Timings are only comparable on an otherwise idle machine.
# The audio decoding and screen recording benchmarks also time the ffmpeg
# command line tool (scripts/bench-packages.txt); only the benchmarks need it,
# and they leave its rows out when it is missing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pexil_install_packages
pexil_install_packages "$PEXIL_ROOT/scripts/bench-packages.txt"
B="$PEXIL_ROOT/build/release"
pexil_build "$B" -DCMAKE_BUILD_TYPE=Release
# The benchmarks write nothing beside themselves; run them from a scratch folder.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
args=("$@")
case "${1:-}" in
    peers) filter='^BM_(Engine|SDL2Renderer|RawGL)/' ;;
    deferred) filter='^BM_Deferred3D' ;;
    lines) filter='^BM_Lines_' ;;
    *) filter= ;;
esac
if [ -n "$filter" ]; then
    args=(--benchmark_filter="$filter" --benchmark_repetitions=5
          --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "${@:2}")
fi
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    "$B/pexil_bench" --benchmark_counters_tabular=true "${args[@]}"

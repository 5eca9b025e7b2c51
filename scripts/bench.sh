#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the benchmarks
# headless (EGL surfaceless on Mesa's software renderer, no display needed),
# printing their table. Arguments go to pexil_bench, for example
#   scripts/bench.sh --benchmark_filter=Frame --benchmark_repetitions=3
# "scripts/bench.sh peers" runs only the engine against SDL2's renderer and
# raw OpenGL (the same frames), all configurations shuffled in each of five
# repetitions, and prints the medians.
# Timings are only comparable on an otherwise idle machine.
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
if [ "${1:-}" = "peers" ]; then
    args=(--benchmark_filter='^BM_(Engine|SDL2Renderer|RawGL)/' --benchmark_repetitions=5
          --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "${@:2}")
fi
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    "$B/pexil_bench" --benchmark_counters_tabular=true "${args[@]}"

# Shared helpers of scripts/run.sh and scripts/test.sh. Sourced, not run.
set -euo pipefail

PEXIL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 4)"

# Installs every package of scripts/packages.txt (or of the list given) that
# is not installed yet. Does nothing (and never runs apt-get update) when all
# are present.
pexil_install_packages() {
    local list="${1:-$PEXIL_ROOT/scripts/packages.txt}"
    local missing=()
    local pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"; pkg="${pkg//[[:space:]]/}"
        [ -n "$pkg" ] || continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done < "$list"
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# pexil_build DIR [cmake options...] [-- targets...]: configures (once) and
# builds one tree, or only the given targets.
pexil_build() {
    local dir="$1"; shift
    local options=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
        options+=("$1"); shift
    done
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$PEXIL_ROOT" -B "$dir" -G Ninja "${options[@]}"
    fi
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$JOBS"
    fi
}

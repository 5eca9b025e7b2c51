#!/usr/bin/env bash
# Installs what is missing, builds the engine and the demo, and starts the demo.
# Without a display it says so and runs the demo under a virtual X server.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pexil_install_packages
pexil_build "$PEXIL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -- Mosaro
cd "$PEXIL_ROOT/build/release"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running Mosaro under Xvfb (a virtual X server); nothing will be shown."
    exec xvfb-run -a -s "-screen 0 1280x800x24" ./Mosaro "$@"
fi
exec ./Mosaro "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the engine and the demo, and starts the demo.
# Without a display it says so and runs the demo under a virtual X server.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pexil_install_packages
pexil_build "$PEXIL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -- Mosaro
cd "$PEXIL_ROOT/build/release"
# Without a sound card or sound server the engine cannot open its output: the
# demo then plays into SDL's silent driver instead of failing to start.
if [ -z "${SDL_AUDIODRIVER:-}" ] && ! compgen -G "/dev/snd/pcmC*" >/dev/null \
    && [ -z "${PULSE_SERVER:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ]; then
    echo "No audio device found: running Mosaro without sound."
    export SDL_AUDIODRIVER=dummy
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running Mosaro under Xvfb (a virtual X server); nothing will be shown."
    exec xvfb-run -a -s "-screen 0 1280x800x24" ./Mosaro "$@"
fi
exec ./Mosaro "$@"

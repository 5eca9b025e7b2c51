#!/usr/bin/env bash
# Installs what is missing, builds the engine and the demo, and starts the demo.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pexil_install_packages
pexil_build "$PEXIL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
cd "$PEXIL_ROOT/build/release"
exec ./Mosaro "$@"

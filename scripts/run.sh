#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds QOR (installing what is missing) and starts it. With no file named it
# opens the demo image, so there is something to look at.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${QOR_BUILD_PACKAGES[@]}"
build="$QOR_ROOT/build/release"
QOR_TARGETS="qor qor-tool demo_image" configure_and_build release

args=("$@")
if [ ${#args[@]} -eq 0 ] && [ -f "$build/examples/demo.kx" ]; then
    args=("$build/examples/demo.kx")
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    echo "        Start it from a desktop session, or e.g. under xvfb-run." >&2
    exit 1
fi
say "start: qor ${args[*]:-}"
exec "$build/qor" "${args[@]}"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# QOR's start-up against its floor, in interleaved rounds:
#
#   qor IMAGE          until its main window has painted itself once
#   startup_floor      a bare Qt main window holding a tree of the same 294 items
#   startup_floor --bars   the same with a menu bar, a toolbar and a status bar
#   startup_print_linked   qor with printing linked in rather than a module
#                          (shown beside the others, without a goal of its own)
#
#   bench/startup.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR is a build configured with -DQOR_BENCH=ON -DQOR_TEST_HOOKS=ON:
# QOR_BENCH_QUIT_AFTER_SHOW=1 ends QOR's event loop right after that first
# paint, and the floor (bench/startup_floor.cpp) quits the same way. Both run
# under the offscreen platform unless QT_QPA_PLATFORM says otherwise, with
# settings and desktop data in a temporary folder. Goals: QOR within 1.1x the
# floor's time (median over ROUNDS, default 15) and its peak memory within
# 1 MB of the floor's; the same against the floor with bars. Prints one table; exit status 1 when a goal is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-15}
qor=$build/qor floor=$build/bench/startup_floor tool=$build/tools/qor-tool
linked=$build/bench/startup_print_linked
for program in "$qor" "$floor" "$tool" "$linked"; do
    [ -x "$program" ] || { echo "startup.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done
source "$here/../scripts/common.sh"
ensure_packages python3 >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QOR_BENCH_QUIT_AFTER_SHOW=1
image=$work/bench.kx
"$tool" new "$image" >/dev/null

# The first start registers the document type; later ones find it in place.
timeout 60 "$qor" "$image" 2>/dev/null || { echo "startup.sh: qor did not quit after its first paint (built with -DQOR_TEST_HOOKS=ON?)" >&2; exit 2; }
# The variant registers itself under its own name: in desktop data of its own,
# so that neither start finds the other's registration to replace (through
# env, whose own start counts against the variant).
linked_env="env XDG_DATA_HOME=$work/data-linked XDG_CONFIG_HOME=$work/config-linked"
mkdir -p "$work/data-linked" "$work/config-linked"
timeout 60 $linked_env "$linked" "$image" 2>/dev/null || { echo "startup.sh: $linked did not quit after its first paint" >&2; exit 2; }

python3 "$here/rounds.py" --rounds "$rounds" --memory \
    --title "start-up to the first paint ($(basename "$build"), $QT_QPA_PLATFORM)" <<PLAN
run	start	qor	-	$qor $image
run	start	floor	-	$floor
run	start	floor+bars	-	$floor --bars
run	start	qor+print	-	$linked_env $linked $image
goal	start	qor	floor	1.1
mem	start	qor	floor	1024
goal	start	qor	floor+bars	1.1
mem	start	qor	floor+bars	1024
PLAN

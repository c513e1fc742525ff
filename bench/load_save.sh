#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One image's load and one tool save, each in a fresh process, against their
# floors, in interleaved rounds:
#
#   load_probe IMAGE       LoadImageFile, as the window's open and every tool
#                          command load: the process times it itself
#   floor load IMAGE       one read of the file into a fresh page-aligned
#                          buffer, timed the same way              (goal: <= 1.5x)
#   qor-tool rename IMAGE  a whole tool save: open, load, compose, the safe save
#   floor save IMAGE       the durable-write floor: a temporary file written,
#                          fsync, renamed over the image, folder fsync (goal: <= 1.25x)
#   floor_linked save      the same floor linked as qor-tool must be (the
#                          system's shared C++ runtime loaded at its start):
#                          what of the tool's save is that start, shown
#                          beside the floor, no goal of its own
#
#   bench/load_save.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR is a build configured with -DQOR_BENCH=ON; ROUNDS defaults to 21.
# The files live in a temporary folder under TMPDIR (its file system decides
# what an fsync costs). Prints one table; exit status 1 when a goal is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: load_save.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-21}
tool=$build/tools/qor-tool floor=$build/bench/floor make=$build/bench/make_images
probe=$build/bench/load_probe linked=$build/bench/floor_linked
for program in "$tool" "$floor" "$make" "$probe" "$linked"; do
    [ -x "$program" ] || { echo "load_save.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done
source "$here/../scripts/common.sh"
ensure_packages python3 >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/qor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$make" "$work" 3 Rare
load=$work/00000.kx
cp "$work/00001.kx" "$work/tool.kx"
cp "$work/00002.kx" "$work/floor.kx"
cp "$work/00002.kx" "$work/linked.kx"

# Each save renames a sound to a new name, so every run has a change to save.
python3 "$here/rounds.py" --rounds "$rounds" \
    --title "load and save of one image, each in a fresh process ($(basename "$build"), $(df -T "$work" | awk 'NR == 2 { print $2 }'))" <<PLAN
run	load	load	self	$probe $load
run	load	floor	self	$floor load $load
goal	load	load	floor	1.5
run	save	save	-	$tool rename $work/tool.kx U1.G1.S1 Bench{run}
run	save	floor	-	$floor save $work/floor.kx
run	save	linked floor	-	$linked save $work/linked.kx
goal	save	save	floor	1.25
PLAN

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# qor-tool find and verify over archives of 200, 2,000 and 20,000 images,
# side by side with their peers and their floor, in interleaved rounds:
#
#   find RARE DIR          against  rg -a -i -l RARE DIR      (goal: <= 0.5x warm, <= 1x cold)
#                                   LC_ALL=C grep -r -a -i -l  (shown, no goal)
#                                   floor read DIR             (goal: <= 1x)
#                                   floor map DIR              (shown, no goal)
#                                   floor copy DIR             (shown, no goal; warm only)
#   verify DIR/*.kx        against  floor read DIR/*.kx        (goal: <= 1.1x)
#   dupes DIR              against  floor read DIR             (goal: <= 1.5x)
#
#   bench/find_verify.sh BUILD_DIR [SCALES] [ROUNDS]
#
# BUILD_DIR is a build configured with -DQOR_BENCH=ON (Release for figures
# worth quoting); SCALES defaults to "200 2000 20000", ROUNDS to 7. The floor
# (bench/floor.cpp) reads every file once, one thread per core, each into a
# page-aligned buffer; its map form maps each file instead and reads a byte of
# each page, the least a scan that copies nothing does; its copy form copies
# as many bytes within memory, the least any reading of them costs. Images
# (bench/make_images.cpp) have random parameter bytes and names, one rare
# name in one image. Warm runs read from the page
# cache; cold runs drop it before every command, when the machine lets us
# (root; QOR_BENCH_COLD=0 skips them). The images live in QOR_BENCH_DIR when set (kept for the next run),
# else in a temporary folder. Prints one table; exit status 1 when a goal is
# missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: find_verify.sh BUILD_DIR [SCALES] [ROUNDS]}" && pwd)
scales=${2:-200 2000 20000}
rounds=${3:-7}
tool=$build/tools/qor-tool floor=$build/bench/floor make=$build/bench/make_images
for program in "$tool" "$floor" "$make"; do
    [ -x "$program" ] || { echo "find_verify.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done
# What the benchmark runs besides our own programs.
source "$here/../scripts/common.sh"
ensure_packages ripgrep grep python3 >&2

rare=ZanzibarPad # no random name holds a 'Z' or 'P', so only the placed one matches
if [ -n "${QOR_BENCH_DIR:-}" ]; then
    work=$QOR_BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qor-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

plan=$work/plan
: >"$plan"
for count in $scales; do
    images=$work/$count
    if [ "$(find "$images" -name '*.kx' 2>/dev/null | wc -l)" -ne "$count" ]; then
        echo "== building $count images in $images" >&2
        rm -rf "$images"
        mkdir -p "$images"
        "$make" "$images" "$count" "$rare"
    fi
    hits=$("$tool" find "$rare" "$images" | wc -l)
    [ "$hits" -eq 1 ] || { echo "find_verify.sh: the rare name matched $hits times in $images" >&2; exit 2; }
    [ "$(rg -a -i -l "$rare" "$images" | wc -l)" -eq 1 ] || { echo "find_verify.sh: rg disagrees" >&2; exit 2; }
    states=warm
    [ "${QOR_BENCH_COLD:-1}" = 0 ] || states="warm cold"
    for state in $states; do
        flags=-
        [ $state = cold ] && flags=cold
        run="$count $state"
        # Cold rounds leave the cache empty: fill it again before the warm ones.
        [ $state = warm ] && printf 'prep\t%s\t%s read %s\n' "$run" "$floor" "$images"
        printf 'run\t%s\tfind\t%s\t%s find %s %s\n' "$run" "$flags" "$tool" "$rare" "$images"
        printf 'run\t%s\trg\t%s\trg -a -i -l %s %s\n' "$run" "$flags" "$rare" "$images"
        printf 'run\t%s\tgrep\t%s\tenv LC_ALL=C grep -r -a -i -l %s %s\n' "$run" "$flags" "$rare" "$images"
        printf 'run\t%s\tfloor\t%s\t%s read %s\n' "$run" "$flags" "$floor" "$images"
        printf 'run\t%s\tfloor map\t%s\t%s map %s\n' "$run" "$flags" "$floor" "$images"
        [ $state = warm ] && printf 'run\t%s\tfloor copy\tself\t%s copy %s\n' "$run" "$floor" "$images"
        printf 'run\t%s\tverify\t%s\t%s verify %s/*.kx\n' "$run" "$flags" "$tool" "$images"
        printf 'run\t%s\tfloor*.kx\t%s\t%s read %s/*.kx\n' "$run" "$flags" "$floor" "$images"
        # Random blocks hold no duplicates: dupes ends with 1, nothing found.
        printf 'run\t%s\tdupes\t%s\t%s dupes %s\n' "$run" "$flags,rc=0/1" "$tool" "$images"
        if [ $state = warm ]; then
            printf 'goal\t%s\tfind\trg\t0.5\n' "$run"
        else
            printf 'goal\t%s\tfind\trg\t1.0\n' "$run"
        fi
        printf 'goal\t%s\tfind\tfloor\t1.0\n' "$run"
        printf 'goal\t%s\tverify\tfloor*.kx\t1.1\n' "$run"
        printf 'goal\t%s\tdupes\tfloor\t1.5\n' "$run"
    done >>"$plan"
done

python3 "$here/rounds.py" --rounds "$rounds" \
    --title "find and verify over archives ($(basename "$build"))" <"$plan"

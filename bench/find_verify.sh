#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# qor-tool find, verify and dupes over archives of 200, 2,000 and 20,000
# images (and more when asked), side by side with their peers and their
# floors, in interleaved rounds:
#
#   find RARE DIR       against  rg -a -i -l RARE DIR      (goal: <= 0.6x warm)
#                                LC_ALL=C grep -r -a -i -l  (shown up to 2,000 images)
#                                the faster of floor read DIR and floor procs DIR
#                                                           (goal: <= 1x warm, <= 1.05x cold)
#                                floor map DIR, floor copy DIR (shown, no goal)
#                                floor linked: floor procs built as the tool is
#                                linked, the shared C++ runtime loaded at its
#                                start (shown, no goal)
#   find e DIR          what nearly every name matches: peak memory <= 16 MB
#   verify DIR/*.kx     against  the faster floor over DIR/*.kx  (goal: <= 1.05x);
#                                linked*.kx: floor linked over them (shown)
#   dupes DIR           against  the faster floor over DIR       (goal: <= 1.3x);
#                                memory above find's <= 12 bytes an item read
#   --version           a start of the tool alone, beside floor load FILE (one
#                       image read by a program of its own) and floor linked's
#                       (linked start): shown at 200 images and below, no goal
#
#   bench/find_verify.sh BUILD_DIR [SCALES] [ROUNDS]
#
# BUILD_DIR is a build configured with -DQOR_BENCH=ON (Release for figures
# worth quoting); SCALES defaults to "200 2000 20000", ROUNDS to 7. The floors
# (bench/floor.cpp) read every file once, each into a page-aligned buffer with
# one open, one read and one close, on as many workers as the CPUs allowed:
# threads of one process (floor read) or processes (floor procs); a folder is
# walked by its entries' types, files named outright are read without a look
# first. Its map form maps each file instead and reads a byte of each page,
# the least a scan that copies nothing does; its copy form copies as many
# bytes within memory, the least any reading of them costs. Images
# (bench/make_images.cpp) have random parameter bytes and names, one rare name
# in one image. Warm runs read from the page cache (skipped for an archive
# larger than half the memory); cold runs drop it before every command, when
# the machine lets us (root; QOR_BENCH_COLD=0 skips them). QOR_BENCH_CPUS
# (a taskset list, such as 0,1) runs everything on those CPUs alone. The
# images live in QOR_BENCH_DIR when set (kept for the next run), else in a
# temporary folder. Prints one table; exit status 1 when a goal is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: find_verify.sh BUILD_DIR [SCALES] [ROUNDS]}" && pwd)
scales=${2:-200 2000 20000}
rounds=${3:-7}
tool=$build/tools/qor-tool floor=$build/bench/floor make=$build/bench/make_images
linked=$build/bench/floor_linked
for program in "$tool" "$floor" "$linked" "$make"; do
    [ -x "$program" ] || { echo "find_verify.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done
# What the benchmark runs besides our own programs.
source "$here/../scripts/common.sh"
ensure_packages ripgrep grep python3 time >&2

rare=ZanzibarPad # no random name holds a 'Z' or 'P', so only the placed one matches
source "$here/common.sh"
bench_work_folder

plan=$work/plan
: >"$plan"
for count in $scales; do
    images=$work/$count
    bench_images "$make" "$images" "$count" "$rare"
    hits=$("$tool" find "$rare" "$images" | wc -l)
    [ "$hits" -eq 1 ] || { echo "find_verify.sh: the rare name matched $hits times in $images" >&2; exit 2; }
    [ "$(rg -a -i -l "$rare" "$images" | wc -l)" -eq 1 ] || { echo "find_verify.sh: rg disagrees" >&2; exit 2; }
    bytes=$((count * 262144))
    memory=$(awk '/MemTotal/ {printf "%.0f", $2 * 1024}' /proc/meminfo)
    states=
    if [ "$bytes" -lt $((memory / 2)) ]; then states=warm; fi
    [ "${QOR_BENCH_COLD:-1}" = 0 ] || states="$states cold"
    for state in $states; do
        flags=-
        [ $state = cold ] && flags=cold
        run="$count $state"
        # Cold rounds leave the cache empty: fill it again before the warm ones.
        [ $state = cold ] || printf 'prep\t%s\t%s procs %s\n' "$run" "$floor" "$images"
        printf 'run\t%s\tfind\t%s\t%s find %s %s\n' "$run" "$flags,peak" "$tool" "$rare" "$images"
        printf 'run\t%s\trg\t%s\trg -a -i -l %s %s\n' "$run" "$flags" "$rare" "$images"
        if [ "$count" -le 2000 ]; then
            printf 'run\t%s\tgrep\t%s\tenv LC_ALL=C grep -r -a -i -l %s %s\n' "$run" "$flags" "$rare" "$images"
        fi
        printf 'run\t%s\tfloor\t%s\t%s read %s\n' "$run" "$flags" "$floor" "$images"
        printf 'run\t%s\tfloor procs\t%s\t%s procs %s\n' "$run" "$flags" "$floor" "$images"
        printf 'run\t%s\tfloor linked\t%s\t%s procs %s\n' "$run" "$flags" "$linked" "$images"
        if [ $state = warm ]; then
            printf 'run\t%s\tfloor map\t%s\t%s map %s\n' "$run" "$flags" "$floor" "$images"
            printf 'run\t%s\tfloor copy\tself\t%s copy %s\n' "$run" "$floor" "$images"
            # Its output goes to /dev/null: what it holds is its own.
            printf 'run\t%s\tfind e\t%s\t%s find e %s\n' "$run" peak "$tool" "$images"
            # What a start costs each: the tool loads the shared C++ runtime
            # (RE2 only for --regex), the floor has its runtime linked in.
            if [ "$count" -le 200 ]; then
                printf 'run\t%s\tstart\t-\t%s --version\n' "$run" "$tool"
                printf 'run\t%s\tfloor start\t-\t%s load %s\n' "$run" "$floor" "$(ls "$images"/*.kx | head -1)"
                printf 'run\t%s\tlinked start\t-\t%s load %s\n' "$run" "$linked" "$(ls "$images"/*.kx | head -1)"
            fi
        fi
        # Past 50,000 names the operands no longer fit one command line.
        if [ "$count" -le 50000 ]; then
            printf 'run\t%s\tverify\t%s\t%s verify %s/*.kx\n' "$run" "$flags" "$tool" "$images"
            printf 'run\t%s\tfloor*.kx\t%s\t%s read %s/*.kx\n' "$run" "$flags" "$floor" "$images"
            printf 'run\t%s\tprocs*.kx\t%s\t%s procs %s/*.kx\n' "$run" "$flags" "$floor" "$images"
            printf 'run\t%s\tlinked*.kx\t%s\t%s procs %s/*.kx\n' "$run" "$flags" "$linked" "$images"
        fi
        # Random blocks hold no duplicates: dupes ends with 1, nothing found.
        printf 'run\t%s\tdupes\t%s\t%s dupes %s\n' "$run" "$flags,rc=0/1,peak" "$tool" "$images"
        if [ $state = warm ]; then
            printf 'goal\t%s\tfind\trg\t0.6\n' "$run"
            printf 'goal\t%s\tfind\tfloor|floor procs\t1.0\n' "$run"
            printf 'mem\t%s\tfind e\t-\t16384\n' "$run"
        else
            printf 'goal\t%s\tfind\tfloor|floor procs\t1.05\n' "$run"
        fi
        printf 'goal\t%s\tverify\tfloor*.kx|procs*.kx\t1.05\n' "$run"
        printf 'goal\t%s\tdupes\tfloor|floor procs\t1.3\n' "$run"
        # 256 sounds an image, 12 bytes each; below 20,000 images the
        # program's own pages outweigh them.
        if [ "$count" -ge 20000 ]; then
            printf 'mem\t%s\tdupes\tfind\t%s\n' "$run" $((count * 256 * 12 / 1024))
        fi
    done >>"$plan"
done

pin=()
[ -n "${QOR_BENCH_CPUS:-}" ] && pin=(taskset -c "$QOR_BENCH_CPUS")
"${pin[@]}" python3 "$here/rounds.py" --rounds "$rounds" \
    --title "find, verify and dupes over archives ($(basename "$build"))" <"$plan"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# qor-archive's window over archives of 200, 2,000 and 20,000 images,
# interleaved with qor-tool find over the same folder:
#
#   window read     qor-archive DIR, without a cache:   against  qor-tool find RARE DIR  (goal: <= 1.2x)
#                   from its start to every image's
#                   names in the catalog, searchable
#   window shown    the same, to the window's paint of  against  qor-tool find RARE DIR  (goal: <= 1.2x)
#                   the complete result
#   window +cache   shown, into an empty cache folder: the block hashes computed and both files written
#   window reopen   shown, an unchanged archive, its cache kept (goal: <= 0.5 s)
#   Qt window       a bare Qt window with a tree, to its first paint (bench/startup_floor.cpp):
#                   what any Qt window's own start costs
#   peak memory     of each                            (goal: <= 200 MB)
#   content         archive_probe content DIR CACHE WORD   after a second open, Same as This and
#                                                  Duplicates of drums and sounds from the cache's
#                                                  block hashes: time, images read, peak memory
#   key presses     archive_probe keys DIR WORD    each key's latency to the painted table
#                                                  (goals: median <= 30 ms, p95 <= 60 ms) and the
#                                                  GUI thread's longest busy stretch (goal: <= 16 ms)
#
# The window is the program itself, as a user starts it, built with its test
# hooks (QOR_BENCH_QUIT_AFTER_READ=1 prints its times and ends it). Its times
# run from its process's start; what the process then does to end (the kernel
# taking back a catalog of 190 MB: 1-30 ms) is left out, as the window stays
# open. The Qt window's time is its whole run, its end included.
#
#   bench/archive_window.sh BUILD_DIR [SCALES] [ROUNDS]
#
# BUILD_DIR is a build with -DQOR_BENCH=ON and -DQOR_TEST_HOOKS=ON (the bench
# preset; Release for figures worth quoting). Warm runs read from the page
# cache; cold runs drop it before each command when the machine lets us
# (root; QOR_BENCH_COLD=0 skips them). QOR_BENCH_CPUS (a taskset list, such
# as 0,1) runs everything on those CPUs alone. The images live in
# QOR_BENCH_DIR when set (only read there), else in a temporary folder; the
# caches made live in a temporary folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: archive_window.sh BUILD_DIR [SCALES] [ROUNDS]}" && pwd)
scales=${2:-200 2000 20000}
rounds=${3:-7}
tool=$build/tools/qor-tool probe=$build/bench/archive_probe make=$build/bench/make_images
archive=$build/qor-archive floor=$build/bench/startup_floor
for program in "$tool" "$probe" "$make" "$archive" "$floor"; do
    [ -x "$program" ] || { echo "archive_window.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done
export QT_QPA_PLATFORM=offscreen

rare=ZanzibarPad
source "$here/common.sh"
bench_work_folder
# What the runs write, apart from the images (which another run may share).
if [ -n "${QOR_BENCH_DIR:-}" ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/qor-bench-window.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
else
    scratch=$work
fi
pin=()
[ -n "${QOR_BENCH_CPUS:-}" ] && pin=(taskset -c "$QOR_BENCH_CPUS")
# The window's settings (its recent folders) stay out of the user's.
export XDG_CONFIG_HOME=$scratch/config
export QOR_BENCH_QUIT_AFTER_READ=1
# Each run's cache folder is $XDG_CACHE_HOME/QOR; without it and $HOME, the
# window reads and writes no cache (nor computes the block hashes it keeps).
cache_home() {
    if [ "$1" = none ]; then
        printf 'XDG_CACHE_HOME= HOME='
    else
        printf 'XDG_CACHE_HOME=%s' "$scratch/$1-$2"
    fi
}

plan=$scratch/archive-plan
: >"$plan"
for count in $scales; do
    images=$work/$count
    bench_images "$make" "$images" "$count" "$rare"
    # The cache of an unchanged archive, made once; no cache at all.
    rm -rf "$scratch/reopen-$count"
    line=$(env "$(cache_home reopen "$count")" timeout 120 "$archive" "$images" 2>/dev/null) || true
    read -r _ _ read_images _ <<<"$line"
    if [ "${read_images:-}" != "$count" ]; then
        echo "archive_window.sh: $archive read ${read_images:-nothing} of $count images (built with -DQOR_TEST_HOOKS=ON?)" >&2
        exit 2
    fi
    states=warm
    [ "${QOR_BENCH_COLD:-1}" = 0 ] || states="warm cold"
    for state in $states; do
        flags=- cold=
        [ $state = cold ] && flags=cold cold=cold,
        run="$count $state"
        [ $state = warm ] && printf 'prep\t%s\t%s find %s %s\n' "$run" "$tool" "$rare" "$images"
        printf 'run\t%s\tfind\t%s\t%s find %s %s\n' "$run" "$flags" "$tool" "$rare" "$images"
        printf 'run\t%s\twindow read\t%sdone\t%s %s %s\n' "$run" "$cold" "$(cache_home none "$count")" "$archive" "$images"
        printf 'run\t%s\twindow shown\t%sdone@1\t%s %s %s\n' "$run" "$cold" "$(cache_home none "$count")" "$archive" "$images"
        printf 'run\t%s\twindow reopen\t%sdone@1\t%s %s %s\n' "$run" "$cold" "$(cache_home reopen "$count")" "$archive" "$images"
        printf 'prep\t%s\trm -rf %s\n' "$run" "$scratch/fresh-$count"
        printf 'run\t%s\twindow +cache\t%sdone@1\t%s %s %s\n' "$run" "$cold" "$(cache_home fresh "$count")" "$archive" "$images"
        printf 'run\t%s\tQt window\t%s\t%s\n' "$run" "$flags" "$floor"
        printf 'goal\t%s\twindow read\tfind\t1.2\n' "$run"
        printf 'goal\t%s\twindow shown\tfind\t1.2\n' "$run"
    done >>"$plan"
done

"${pin[@]}" python3 "$here/rounds.py" --rounds "$rounds" --memory \
    --title "qor-archive's window against qor-tool find ($(basename "$build"))" <"$plan" || status=$?

# Key presses: a word typed and erased, in rounds, per scale.
echo
echo "key presses (zanzibar typed and erased twice a round; per round median / p95 / GUI busy in ms)"
for count in $scales; do
    medians=() p95s=() busys=()
    for ((r = 0; r < rounds; r++)); do
        line=$("${pin[@]}" "$probe" keys "$work/$count" zanzibar 2>/dev/null)
        read -r _ _ _ median _ p95 _ _ _ busy _ <<<"$line"
        medians+=("$median") p95s+=("$p95") busys+=("$busy")
    done
    python3 - "$count" "${medians[*]}" "${p95s[*]}" "${busys[*]}" <<'PY'
import statistics, sys
count = sys.argv[1]
figures = [list(map(int, a.split())) for a in sys.argv[2:5]]
names = ["median", "p95", "GUI busy"]
goals = [30, 60, 16]
out = []
for name, values, goal in zip(names, figures, goals):
    ms = [v / 1000 for v in values]
    med = statistics.median(ms)
    out.append(f"{name} {med:.1f} ms [{min(ms):.1f}-{max(ms):.1f}] (goal <= {goal}{' ok' if med <= goal else ' MISSED'})")
print(f"{count:>6} images: " + "; ".join(out))
PY
done
# Same as This and Duplicates answered from the cache of an unchanged archive.
echo
echo "content searches from the cache (per round; ms, images read; peak of the last round)"
for count in $scales; do
    same=() drums=() sounds=() line=
    for ((r = 0; r < rounds; r++)); do
        out=$("${pin[@]}" /usr/bin/time -f 'peak_kb %M' -o "$scratch/content-peak" \
            "$probe" content "$work/$count" "$scratch/reopen-$count/QOR" zanzibar 2>/dev/null)
        line=$(cat "$scratch/content-peak")
        read -r _ _ s _ sr _ d _ dr _ so _ sor <<<"$out"
        same+=("$s") drums+=("$d") sounds+=("$so")
    done
    python3 - "$count" "${same[*]}" "${drums[*]}" "${sounds[*]}" "$sr $dr $sor" "$line" <<'PY'
import statistics, sys
count = sys.argv[1]
names = ["Same as This", "Duplicates of drums", "Duplicates of sounds"]
reads = sys.argv[5].split()
out = []
for name, values, read in zip(names, sys.argv[2:5], reads):
    ms = [int(v) / 1000 for v in values.split()]
    out.append(f"{name} {statistics.median(ms):.1f} ms [{min(ms):.1f}-{max(ms):.1f}], {read} images read")
peak = sys.argv[6].split()
print(f"{count:>6} images: " + "; ".join(out) + (f"; peak {int(peak[1]) / 1024:.0f} MB" if len(peak) == 2 else ""))
PY
done
exit ${status:-0}

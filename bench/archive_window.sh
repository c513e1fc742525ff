#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# qor-archive's window over archives of 200, 2,000 and 20,000 images,
# interleaved with qor-tool find over the same folder:
#
#   first read      archive_probe read DIR none    against  qor-tool find RARE DIR  (goal: <= 1.2x)
#   first read with a cache made                   the same into an empty cache folder: the
#                                                  block hashes computed and both files written
#   second open     archive_probe read DIR CACHE   an unchanged archive, its cache kept (goal: <= 0.5 s)
#   peak memory     of the first read              (goal: <= 200 MB)
#   content         archive_probe content DIR CACHE WORD   after a second open, Same as This and
#                                                  Duplicates of drums and sounds from the cache's
#                                                  block hashes: time, images read, peak memory
#   key presses     archive_probe keys DIR WORD    each key's latency to the painted table
#                                                  (goals: median <= 30 ms, p95 <= 60 ms) and the
#                                                  GUI thread's longest busy stretch (goal: <= 16 ms)
#
# The window's times run from its process's start to the read being complete
# and shown; what the process then does to end (the kernel taking back a
# catalog of 190 MB: 1-30 ms) is left out, as the window stays open.
#
#   bench/archive_window.sh BUILD_DIR [SCALES] [ROUNDS]
#
# BUILD_DIR is a build with -DQOR_BENCH=ON (Release for figures worth
# quoting). Warm runs read from the page cache; cold runs drop it before each
# command when the machine lets us (root; QOR_BENCH_COLD=0 skips them). The
# images live in QOR_BENCH_DIR when set, else in a temporary folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: archive_window.sh BUILD_DIR [SCALES] [ROUNDS]}" && pwd)
scales=${2:-200 2000 20000}
rounds=${3:-7}
tool=$build/tools/qor-tool probe=$build/bench/archive_probe make=$build/bench/make_images
for program in "$tool" "$probe" "$make"; do
    [ -x "$program" ] || { echo "archive_window.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done
export QT_QPA_PLATFORM=offscreen

rare=ZanzibarPad
source "$here/common.sh"
bench_work_folder

plan=$work/archive-plan
: >"$plan"
for count in $scales; do
    images=$work/$count
    bench_images "$make" "$images" "$count" "$rare"
    # The cache of an unchanged archive, made once.
    cache=$work/cache-$count
    rm -rf "$cache"
    "$probe" read "$images" "$cache" >/dev/null 2>&1
    states=warm
    [ "${QOR_BENCH_COLD:-1}" = 0 ] || states="warm cold"
    for state in $states; do
        flags=- window=done
        [ $state = cold ] && flags=cold window=cold,done
        run="$count $state"
        [ $state = warm ] && printf 'prep\t%s\t%s find %s %s\n' "$run" "$tool" "$rare" "$images"
        printf 'run\t%s\tfind\t%s\t%s find %s %s\n' "$run" "$flags" "$tool" "$rare" "$images"
        printf 'run\t%s\twindow read\t%s\t%s read %s none\n' "$run" "$window" "$probe" "$images"
        printf 'run\t%s\twindow reopen\t%s\t%s read %s %s\n' "$run" "$window" "$probe" "$images" "$cache"
        printf 'prep\t%s\trm -rf %s\n' "$run" "$work/fresh-$count"
        printf 'run\t%s\twindow +cache\t%s\t%s read %s %s\n' "$run" "$window" "$probe" "$images" "$work/fresh-$count"
        printf 'goal\t%s\twindow read\tfind\t1.2\n' "$run"
    done >>"$plan"
done

python3 "$here/rounds.py" --rounds "$rounds" --memory \
    --title "qor-archive's window against qor-tool find ($(basename "$build"))" <"$plan" || status=$?

# Key presses: a word typed and erased, in rounds, per scale.
echo
echo "key presses (zanzibar typed and erased twice a round; per round median / p95 / GUI busy in ms)"
for count in $scales; do
    medians=() p95s=() busys=()
    for ((r = 0; r < rounds; r++)); do
        line=$("$probe" keys "$work/$count" zanzibar 2>/dev/null)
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
        out=$(/usr/bin/time -f 'peak_kb %M' -o "$work/content-peak" \
            "$probe" content "$work/$count" "$work/cache-$count" zanzibar 2>/dev/null)
        line=$(cat "$work/content-peak")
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

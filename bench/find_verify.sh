#!/usr/bin/env bash
# qor-tool find and verify over an archive of images, each against the floor
# it is measured by, side by side in one run:
#   find RARE DIR      against  grep -r -a -i -l RARE DIR   (goal: faster)
#   verify DIR/*.kx    against  cat DIR/*.kx > /dev/null    (goal: within 1.5x)
#
#   bench/find_verify.sh QOR_TOOL_PATH [IMAGES]
#
# Builds IMAGES (2,000) images with random names in a temporary folder, one
# rare name in a single image, warms the page cache, then times with
# hyperfine (or a plain loop without it, or with QOR_BENCH_LOOP=1). Exit
# status 1 when a goal is missed.
set -euo pipefail

tool=${1:?usage: find_verify.sh QOR_TOOL_PATH [IMAGES]}
count=${2:-2000}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
rare=ZanzibarPad # no random name holds a 'Z' or 'P', so only the placed one matches

work=$(mktemp -d "${TMPDIR:-/tmp}/qor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/images" "$work/names"

echo "== building $count images in $work"
"$tool" new "$work/blank.kx"
# One CSV of random names per image, every item named, from one awk run.
awk -v count="$count" -v dir="$work/names" -v rare="$rare" -v rareAt=$((count * 5 / 8)) '
BEGIN {
    srand(20240607)
    letters = "abcdefghijklmnorstuvwxy ABCDEFGHIJKLMNORSTUVWXY 0123456789"
    n = length(letters)
    for (i = 0; i < count; i++) {
        file = sprintf("%s/%05d.csv", dir, i)
        print "item,name" > file
        for (b = 1; b <= 2; b++) {
            for (g = 1; g <= 16; g++) {
                printf "U%d.G%d,%s\n", b, g, word(16) > file
                for (s = 1; s <= 8; s++) {
                    name = (i == rareAt && b == 2 && g == 11 && s == 4) ? "Soft " rare : word(16)
                    printf "U%d.G%d.S%d,%s\n", b, g, s, name > file
                }
            }
            for (k = 1; k <= 2; k++) {
                printf "U%d.K%d,%s\n", b, k, word(16) > file
                for (d = 1; d <= 128; d++)
                    printf "U%d.K%d.D%d,%s\n", b, k, d, word(13) > file
            }
        }
        close(file)
    }
}
function word(width,    len, out, j) {
    len = 3 + int(rand() * (width - 2))
    out = ""
    for (j = 0; j < len; j++)
        out = out substr(letters, 1 + int(rand() * n), 1)
    gsub(/^ +| +$/, "x", out)
    return out
}'
(cd "$work/names" && ls) | sed 's/\.csv$//' |
    xargs -P "$(nproc)" -I{} sh -c 'cp "$1/blank.kx" "$1/images/$2.kx" && "$3" import "$1/images/$2.kx" "$1/names/$2.csv"' _ "$work" {} "$tool"
rm -rf "$work/names"

images="$work/images"
files=("$images"/*.kx)
echo "== ${#files[@]} images, $(du -sh "$images" | cut -f1); rare name in $("$tool" find "$rare" "$images" | cut -d: -f1)"
[ "$("$tool" find "$rare" "$images" | wc -l)" -eq 1 ] || { echo "the rare name must match once" >&2; exit 2; }

# Warm the page cache so every command reads from memory.
cat "${files[@]}" >/dev/null
cat "${files[@]}" >/dev/null

find_cmd="$tool find $rare $images"
grep_cmd="grep -r -a -i -l $rare $images"
verify_cmd="$tool verify $images/*.kx"
cat_cmd="cat $images/*.kx"

declare -A mean
if [ -z "${QOR_BENCH_LOOP:-}" ] && command -v hyperfine >/dev/null; then
    hyperfine --shell=bash --warmup 3 --min-runs 15 --export-csv "$work/times.csv" \
        -n find "$find_cmd" -n grep "$grep_cmd" -n verify "$verify_cmd" -n cat "$cat_cmd"
    while IFS=, read -r name seconds _; do
        mean[$name]=$seconds
    done < <(tail -n +2 "$work/times.csv")
else
    # Best of 15 runs each, interleaved so all four see the same machine.
    for name in find grep verify cat; do mean[$name]=999; done
    for _ in $(seq 15); do
        for name in find grep verify cat; do
            cmd_var="${name}_cmd"
            start=$(date +%s%N)
            bash -c "${!cmd_var}" >/dev/null
            took=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')
            mean[$name]=$(awk -v a="${mean[$name]}" -v b="$took" 'BEGIN { print (b < a) ? b : a }')
        done
    done
fi

find_ratio=$(awk -v a="${mean[find]}" -v b="${mean[grep]}" 'BEGIN { printf "%.3f", a / b }')
verify_ratio=$(awk -v a="${mean[verify]}" -v b="${mean[cat]}" 'BEGIN { printf "%.3f", a / b }')
echo
printf '%-8s %10s s   %s\n' find "${mean[find]}" "$find_cmd" grep "${mean[grep]}" "$grep_cmd" \
    verify "${mean[verify]}" "$tool verify $images/*.kx" cat "${mean[cat]}" "cat $images/*.kx"
echo "find / grep   = $find_ratio  (goal: below 1)"
echo "verify / cat  = $verify_ratio  (goal: at most 1.5)"
status=0
awk -v r="$find_ratio" 'BEGIN { exit !(r < 1) }' || { echo "find is not faster than grep"; status=1; }
awk -v r="$verify_ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "verify is slower than 1.5x cat"; status=1; }
exit $status

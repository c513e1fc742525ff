# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the archive benchmarks: where the images live and making them.

# Sets work to QOR_BENCH_DIR when set (kept for the next run), else to a
# temporary folder removed when the script ends.
bench_work_folder() {
    if [ -n "${QOR_BENCH_DIR:-}" ]; then
        work=$QOR_BENCH_DIR
        mkdir -p "$work"
    else
        work=$(mktemp -d "${TMPDIR:-/tmp}/qor-bench.XXXXXX")
        trap 'rm -rf "$work"' EXIT
    fi
}

# bench_images MAKE DIR COUNT RARE: DIR holds COUNT images made by MAKE, one
# of them with the name RARE; made again only when the count differs.
bench_images() {
    local make=$1 images=$2 count=$3 rare=$4
    if [ "$(find "$images" -name '*.kx' 2>/dev/null | wc -l)" -ne "$count" ]; then
        echo "== building $count images in $images" >&2
        rm -rf "$images"
        mkdir -p "$images"
        "$make" "$images" "$count" "$rare"
    fi
}

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run.sh BUILD_DIR SECONDS: fuzzes the loader and the write-back for SECONDS,
# starting from seed images generated into a temporary corpus, then import's
# spreadsheet reader for as long. BUILD_DIR was
# configured with CXX=clang++-14 -DQOR_FUZZ=ON and built. Exits non-zero when
# the fuzzer finds a crash; the input that caused it is kept in
# BUILD_DIR/fuzz/artifacts.
set -euo pipefail

usage="usage: $0 BUILD_DIR SECONDS"
build=${1:?$usage}
seconds=${2:?$usage}

fuzzer="$build/fuzz/qor_load_fuzzer"
seeder="$build/fuzz/qor_fuzz_seeds"
for program in "$fuzzer" "$seeder"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is not built (configure with CXX=clang++-14 -DQOR_FUZZ=ON)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qor-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
"$seeder" "$work/corpus"

artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"

# run_fuzzer WHAT PROGRAM MAX_LEN PREFIX CORPUS: fuzzes for SECONDS, or exits
# with the fuzzer's status when it finds a crash.
run_fuzzer() {
    local what=$1 program=$2 max_len=$3 prefix=$4 corpus=$5 status=0
    ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1} \
        "$program" -max_len="$max_len" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$prefix" "$corpus" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$0: the $what fuzzer failed (exit $status); crashing inputs are in $artifacts" >&2
        exit "$status"
    fi
    echo "$0: no crash in the $what in $seconds s"
}

# Inputs up to a bit more than a full 4 x 64 KiB image.
run_fuzzer loader "$fuzzer" 300000 "" "$work/corpus"

# The spreadsheet reader of import, from the spreadsheets the tests keep.
sheets="$build/fuzz/qor_sheet_fuzzer"
if [ -x "$sheets" ]; then
    mkdir "$work/sheets"
    cp "$(dirname "$0")"/../tests/tool/data/*.ods "$(dirname "$0")"/../tests/tool/data/*.xlsx "$work/sheets/"
    run_fuzzer "spreadsheet reader" "$sheets" 100000 sheet- "$work/sheets"
fi

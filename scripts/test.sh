#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the whole test suite: a normal build with warnings as
# errors, the same suite under AddressSanitizer and UBSan, and a short fuzz
# run of the loader when clang is present. Installs what is missing first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${QOR_BUILD_PACKAGES[@]}" "${QOR_TEST_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# Root ignores file permissions, so the read-only and no-access cases would
# pass for the wrong reason: run the tests as an unprivileged user instead.
as_tester=()
if [ "$(id -u)" -eq 0 ]; then
    tester=nobody
    if ! setpriv --reuid="$tester" --regid=nogroup --clear-groups test -r "$QOR_ROOT/CMakeLists.txt"; then
        # The tree sits where that user cannot read it: test a copy instead.
        copy=/var/tmp/qor-test-tree
        say "copy: $QOR_ROOT is not readable by $tester; testing a copy in $copy"
        mkdir -p "$copy"
        # Keep the copy's build folders (incremental builds); refresh the rest.
        find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
        (cd "$QOR_ROOT" && tar --exclude=./build -cf - .) | (cd "$copy" && tar -xf -)
        chmod -R a+rX "$copy"
        exec bash "$copy/scripts/test.sh" "$@"
    fi
    home=$(mktemp -d /tmp/qor-tester-home.XXXXXX)
    chown "$tester:nogroup" "$home"
    as_tester=(setpriv --reuid="$tester" --regid=nogroup --clear-groups
               env HOME="$home" XDG_RUNTIME_DIR="$home" TMPDIR=/tmp)
fi

run_ctest() {
    local dir=$1
    [ "$(id -u)" -ne 0 ] || chown -R "$tester:nogroup" "$dir"
    say "test: $dir${as_tester:+ (as $tester)}"
    (cd "$dir" && "${as_tester[@]}" ctest --output-on-failure --parallel "$jobs" --timeout 600)
}

configure_and_build "$QOR_ROOT/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_WERROR=ON -DQOR_BENCH=ON \
    -DQOR_TEST_HOOKS=ON
run_ctest "$QOR_ROOT/build/test"

configure_and_build "$QOR_ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DQOR_WERROR=ON -DQOR_SANITIZE=ON \
    -DQOR_TEST_HOOKS=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$QOR_ROOT/build/asan"

if command -v clang++-14 >/dev/null; then
    CXX=clang++-14 configure_and_build "$QOR_ROOT/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQOR_GUI=OFF -DQOR_FUZZ=ON
    say "fuzz: loader and write-back, then the spreadsheet reader, ${QOR_FUZZ_SECONDS:-30} s each"
    "$QOR_ROOT/fuzz/run.sh" "$QOR_ROOT/build/fuzz" "${QOR_FUZZ_SECONDS:-30}"
else
    say "fuzz: skipped (clang++-14 not installed)"
fi
say "all tests passed"

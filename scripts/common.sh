# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by run.sh and test.sh: locate the tree, install what is missing,
# configure and build a build folder incrementally.

QOR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '\n== %s\n' "$*"; }

# Debian packages the build needs, and those only the tests need.
QOR_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libx11-dev
                    libgtest-dev libgmock-dev libbenchmark-dev libxxhash-dev libre2-dev
                    libzip-dev libexpat1-dev libxlsxwriter-dev)
QOR_TEST_PACKAGES=(strace clang-14 libclang-rt-14-dev poppler-utils desktop-file-utils
                   libxml2-utils shared-mime-info fonts-dejavu-core nlohmann-json3-dev
                   lintian devscripts appstream man-db dpkg-dev file
                   debhelper build-essential fakeroot git)

# Installs the packages that are not installed yet; does nothing when all are.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "packages: all present"
        return 0
    fi
    say "packages: installing ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# cache_has_options CACHE [-DNAME=VALUE...]: true when the cache holds each.
cache_has_options() {
    local cache=$1 option name value
    shift
    for option in "$@"; do
        case $option in
        -D*=*)
            name=${option#-D}
            value=${name#*=}
            name=${name%%=*}
            name=${name%%:*}
            grep -qxF -e "$name:BOOL=$value" -e "$name:STRING=$value" -e "$name:UNINITIALIZED=$value" \
                "$cache" || return 1
            ;;
        esac
    done
}

# configure_and_build DIR [cmake options...]: configures once, then rebuilds
# only what changed (only the targets in QOR_TARGETS, when set).
configure_and_build() {
    local dir=$1
    shift
    local targets=()
    [ -z "${QOR_TARGETS:-}" ] || targets=(--target ${QOR_TARGETS})
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        say "configure: $dir"
        cmake -S "$QOR_ROOT" -B "$dir" -G Ninja "$@"
    elif ! cache_has_options "$dir/CMakeCache.txt" "$@"; then
        # An option added since the folder was configured reaches it too.
        say "reconfigure: $dir"
        cmake -S "$QOR_ROOT" -B "$dir" "$@"
    fi
    say "build: $dir"
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

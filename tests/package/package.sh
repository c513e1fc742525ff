#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The .deb a distribution would take, built by cpack from this build tree
# and checked as a Debian maintainer checks it.
#
#   package.sh build BUILD_DIR OUT_DIR      cpack into OUT_DIR (the fixture)
#   package.sh lintian OUT_DIR              no lintian error or warning
#   package.sh hardening OUT_DIR            hardening-check on both programs
#   package.sh contents OUT_DIR SOURCE_DIR  what the package holds, validated
#   package.sh install BUILD_DIR            cmake --install under another prefix
#   package.sh manpages PAGE...             each renders without a warning
#   package.sh completion SCRIPT            what a Tab offers for qor-tool
#   package.sh documented QOR_TOOL SOURCE_DIR BUILD_DIR
#                                           every command and option of
#                                           qor-tool is in its manual page
#                                           and its completion
# Exit status 77: a tool the check needs is not installed (ctest: skipped).
set -euo pipefail

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

deb_of() {
    local debs=("$1"/qor_*.deb)
    [ -f "${debs[0]}" ] || { echo "no package in $1 (package.build failed?)" >&2; exit 1; }
    echo "${debs[0]}"
}

# The package unpacked once per check, in a folder of its own.
unpack() {
    local deb=$1 dir
    dir=$(mktemp -d)
    dpkg-deb -x "$deb" "$dir"
    echo "$dir"
}

fail() { echo "FAIL: $*" >&2; status=1; }
status=0

# A manual page renders without a warning from man.
renders_quietly() {
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$1"): $warnings"
}

case $1 in
build)
    need dpkg-shlibdeps file
    build=$2 out=$3
    rm -rf "$out"
    mkdir -p "$out"
    # The installed layout of a system package, whatever prefix this tree has.
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" \
        -D CPACK_PACKAGING_INSTALL_PREFIX=/usr -D CPACK_INSTALL_PREFIX=/usr
    deb_of "$out" >/dev/null
    ;;
lintian)
    need lintian
    deb=$(deb_of "$2")
    # Root runs lintian too, but it says so; nothing else may be said.
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" | tee "$2/lintian.txt"
    if grep -E '^[EW]: ' "$2/lintian.txt"; then
        exit 1
    fi
    ;;
hardening)
    need hardening-check
    dir=$(unpack "$(deb_of "$2")")
    trap 'rm -rf "$dir"' EXIT
    # Control-flow protection is built in (-fcf-protection), but Debian 12's
    # C runtime objects carry no IBT/SHSTK note, so no program linked there
    # can show it: that one check is left out.
    for program in qor qor-tool; do
        hardening-check --nocfprotection "$dir/usr/bin/$program" || fail "$program is not hardened"
    done
    # The printing module calls the C library's checked functions only where
    # the compiler proves the sizes, so it holds no fortified call to show.
    while read -r module; do
        hardening-check --nocfprotection --nopie --nofortify "$module" ||
            fail "$(basename "$module") is not hardened"
    done < <(find "$dir/usr/lib" -path '*/qor/modules/*.so')
    ;;
contents)
    need desktop-file-validate appstreamcli man
    deb=$(deb_of "$2")
    source=$3
    dir=$(unpack "$deb")
    trap 'rm -rf "$dir"' EXIT
    for path in usr/bin/qor usr/bin/qor-tool \
        usr/share/applications/qor.desktop usr/share/mime/packages/qor.xml \
        usr/share/metainfo/org.qor_editor.qor.metainfo.xml \
        usr/share/man/man1/qor.1.gz usr/share/man/man1/qor-tool.1.gz \
        usr/share/bash-completion/completions/qor-tool \
        usr/share/doc/qor/copyright usr/share/doc/qor/changelog.gz; do
        [ -f "$dir/$path" ] || fail "$path is missing"
    done
    # Printing, loaded when the user first prints: the program starts without it.
    find "$dir/usr/lib" -path '*/qor/modules/qorprint.so' | grep -q . ||
        fail "the printing module is missing"
    ! readelf -d "$dir/usr/bin/qor" | grep -q 'NEEDED.*PrintSupport' ||
        fail "qor links the printing libraries itself"
    for size in 16 22 24 32 48 64 128; do
        for icon in apps/qor.png mimetypes/application-x-qor-document.png; do
            file=$dir/usr/share/icons/hicolor/${size}x$size/$icon
            [ -f "$file" ] || { fail "no ${size}px $icon"; continue; }
            file "$file" | grep -q "$size x $size" || fail "$file is not $size x $size"
        done
    done
    # Found on the PATH: any prefix or bindir starts it.
    grep -qx 'Exec=qor %f' "$dir/usr/share/applications/qor.desktop" ||
        fail "the desktop entry does not start qor from the PATH"
    out=$(desktop-file-validate "$dir/usr/share/applications/qor.desktop" 2>&1) ||
        fail "desktop-file-validate: $out"
    appstreamcli validate --no-net --pedantic "$dir/usr/share/metainfo/org.qor_editor.qor.metainfo.xml" ||
        fail "appstreamcli validate"
    for page in "$dir"/usr/share/man/man1/*.1.gz; do
        renders_quietly "$page"
    done
    # Depends computed, with versions, the compiler's runtime included.
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6 libgcc-s1 libqt6core6 libqt6widgets6 libzip4 libexpat1 libxlsxwriter4; do
        [[ ", $depends" == *", $library (>= "* ]] || fail "Depends lacks $library with a version: $depends"
    done
    # One contact and one version everywhere.
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    version=$(dpkg-deb -f "$deb" Version)
    zcat "$dir/usr/share/doc/qor/changelog.gz" >"$dir/changelog"
    changes=$(dpkg-parsechangelog -l "$dir/changelog" -S Version)
    [ "$changes" = "$version" ] || fail "changelog $changes, package $version"
    grep -q "^ -- $maintainer  " "$dir/changelog" ||
        fail "the changelog is not signed by $maintainer"
    grep -qxF "Upstream-Contact: $maintainer" "$dir/usr/share/doc/qor/copyright" ||
        fail "copyright: Upstream-Contact is not $maintainer"
    email=${maintainer#*<}
    email=${email%>}
    grep -q "<update_contact>$email</update_contact>" \
        "$dir/usr/share/metainfo/org.qor_editor.qor.metainfo.xml" || fail "metainfo contact"
    grep -q "$email" "$dir/usr/bin/qor" || fail "the About box does not give $email"
    cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 ||
        [ ! -f /usr/share/common-licenses/GPL-3 ] || fail "LICENSE is not the GPL-3 text"
    ;;
install)
    # Another prefix: everything lands below it, and the entry still starts qor.
    build=$2
    prefix=$(mktemp -d)/opt/x
    trap 'rm -rf "${prefix%/opt/x}"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for path in bin/qor bin/qor-tool share/applications/qor.desktop share/man/man1/qor.1.gz \
        share/doc/qor/copyright share/bash-completion/completions/qor-tool; do
        [ -f "$prefix/$path" ] || fail "$path is not below $prefix"
    done
    find "$prefix" -path '*/qor/modules/qorprint.so' | grep -q . ||
        fail "the printing module is not below $prefix"
    grep -qx 'Exec=qor %f' "$prefix/share/applications/qor.desktop" ||
        fail "the entry does not start qor from the PATH"
    ! grep -rq "$build" "$prefix/share" || fail "the build folder is named in $prefix/share"
    ;;
manpages)
    need man
    shift
    for page in "$@"; do
        renders_quietly "$page"
        MANWIDTH=80 man -l "$page" | grep -q "EXIT STATUS" || fail "$page has no EXIT STATUS"
    done
    ;;
completion)
    # What a Tab offers, in a folder of images, a CSV and other files.
    need bash
    completion=$2
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cd "$dir"
    touch a.kx B.KX notes.txt names.csv names.ODS names.xlsx
    mkdir sub
    source "$completion"
    offers() {
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _qor_tool
        local IFS=' '
        sorted=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
        echo "${sorted% }"
    }
    expect() {
        local want=$1
        shift
        local got
        got=$(offers "$@")
        [ "$got" = "$want" ] || fail "[$*]: offered \"$got\", not \"$want\""
    }
    expect "rename" qor-tool re
    expect "--csv --drums --help --json" qor-tool list --
    expect "B.KX a.kx sub" qor-tool rename ""
    expect "U1. U2." qor-tool rename a.kx u
    expect "U1.K1 U1.K1. U1.K2 U1.K2." qor-tool rename a.kx U1.K
    expect "U2.G3.S1 U2.G3.S2 U2.G3.S3 U2.G3.S4 U2.G3.S5 U2.G3.S6 U2.G3.S7 U2.G3.S8" \
        qor-tool swap a.kx U1.G1 u2.g3.
    expect "" qor-tool rename a.kx U1.G1 ""
    expect "names.ODS names.csv names.xlsx sub" qor-tool import a.kx ""
    expect "names.ODS names.csv names.xlsx sub" qor-tool export --force a.kx ""
    expect "--force --help" qor-tool export --
    expect "U1. U2." qor-tool copy a.kx U1.G1 B.KX ""
    expect "drum group kit sound" qor-tool dupes --kind ""
    expect "" qor-tool find ""
    expect "B.KX a.kx sub" qor-tool find solo ""
    expect "U1. U2." qor-tool find --same-as a.kx ""
    expect "B.KX a.kx sub" qor-tool verify a.kx ""
    ;;
documented)
    tool=$2 source=$3 build=$4
    page=$build/packaging/qor-tool.1
    completion=$source/packaging/qor-tool.bash-completion
    # The commands as qor-tool lists them, then each one's options.
    commands=$("$tool" --help | sed -n 's/^  qor-tool \([a-z-]*\).*/\1/p')
    [ -n "$commands" ] || fail "qor-tool --help lists no command"
    source "$completion"
    for command in $commands; do
        grep -q "^\\\\fB$command\\\\fR\|^\\\\fB$command " "$page" || fail "qor-tool.1 lacks the command $command"
        [[ " $_qor_tool_commands " == *" $command "* ]] || fail "the completion lacks $command"
        # From its synopsis and the lines that explain an option.
        for option in $("$tool" "$command" --help | sed -n '1p; /^ *--/p' |
            grep -o -- '--[a-z][a-z-]*' | grep -vx -- '--help' | sort -u); do
            grep -q -- "${option//-/\\\\-}" "$page" || fail "qor-tool.1 lacks $command $option"
            [[ " $(_qor_tool_options "$command") " == *" $option "* ]] ||
                fail "the completion lacks $command $option"
        done
    done
    ;;
*)
    echo "usage: package.sh build|lintian|hardening|contents|install|manpages|completion|documented ..." >&2
    exit 2
    ;;
esac
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The packages a distribution would take, built as a Debian maintainer
# builds them and checked as one checks them.
#
#   package.sh build SOURCE_DIR OUT_DIR     the fixture: two copies of the tree,
#                                           OUT_DIR/a and OUT_DIR/b, each built
#                                           by cpack (a Release build) and by
#                                           dpkg-buildpackage -us -uc, side by side
#   package.sh reproducible OUT_DIR         both copies gave the same bytes
#   package.sh lintian OUT_DIR              no lintian error or warning, for the
#                                           cpack .deb and the whole upload
#   package.sh hardening OUT_DIR            hardening-check on the programs
#   package.sh contents OUT_DIR SOURCE_DIR  what the packages hold, validated
#   package.sh install BUILD_DIR            cmake --install under another prefix
#   package.sh manpages PAGE...             each renders without a warning
#   package.sh completion SCRIPT            what a Tab offers for qor-tool
#   package.sh documented QOR_TOOL SOURCE_DIR BUILD_DIR
#                                           every command of qor-tool is in its
#                                           manual page and its completion, with
#                                           the very options its help gives
# Exit status 77: a tool the check needs is not installed (ctest: skipped).
set -euo pipefail

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

# The .deb of one way of building, from copy a: cpack or debian.
deb_of() {
    local debs
    case $2 in
    cpack) debs=("$1"/a/cpack/qor_*.deb) ;;
    debian) debs=("$1"/a/qor_*_*.deb) ;;
    esac
    [ -f "${debs[0]}" ] || { echo "no $2 package in $1/a (package.build failed?)" >&2; exit 1; }
    echo "${debs[0]}"
}

# The tree's own files (a git checkout's, else all but the build folders)
# copied to dest, which then is a checkout of its own, as a fresh clone is.
copy_tree() {
    local source=$1 dest=$2
    mkdir -p "$dest"
    if git -c safe.directory='*' -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$source" && git -c safe.directory='*' ls-files -z -co --exclude-standard |
            perl -0ne 'chop; print "$_\0" if -e' | tar --null --no-recursion -T - -cf -) |
            tar -xf - -C "$dest"
    else
        tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$dest"
    fi
    (cd "$dest" && git init -q && git add -A)
}

# One copy built both ways in dir; the logs stay there.
build_both() {
    local source=$1 dir=$2 jobs=$3
    copy_tree "$source" "$dir/qor"
    if ! { cmake -S "$dir/qor" -B "$dir/cpack-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DQOR_REPRODUCIBLE=ON -DCMAKE_INSTALL_PREFIX=/usr &&
        cmake --build "$dir/cpack-build" --parallel "$jobs" &&
        (cd "$dir/cpack-build" && cpack -G DEB -B "$dir/cpack"); } >"$dir/cpack.log" 2>&1; then
        tail -40 "$dir/cpack.log"
        echo "FAIL: cpack in $dir" >&2
        return 1
    fi
    # The tests ran in this very build already; the package's own run of
    # them is dh_auto_test's, left out here.
    if ! (cd "$dir/qor" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
        dpkg-buildpackage -us -uc) >"$dir/debian.log" 2>&1; then
        tail -40 "$dir/debian.log"
        echo "FAIL: dpkg-buildpackage in $dir" >&2
        return 1
    fi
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

# What one package holds (kind: cpack or debian), validated.
check_contents() {
    local deb=$1 source=$2 kind=$3 dir
    dir=$(unpack "$deb")
    for path in usr/bin/qor usr/bin/qor-tool \
        usr/share/applications/qor.desktop usr/share/mime/packages/qor.xml \
        usr/share/metainfo/org.qor_editor.qor.metainfo.xml \
        usr/bin/qor-archive usr/share/applications/qor-archive.desktop \
        usr/share/metainfo/org.qor_editor.qor_archive.metainfo.xml \
        usr/share/man/man1/qor.1.gz usr/share/man/man1/qor-tool.1.gz \
        usr/share/bash-completion/completions/qor-tool \
        usr/share/doc/qor/copyright usr/share/doc/qor/changelog.Debian.gz \
        usr/share/icons/hicolor/scalable/apps/qor.svg \
        usr/share/icons/hicolor/scalable/mimetypes/application-x-qor-document.svg; do
        [ -f "$dir/$path" ] || fail "$kind: $path is missing"
    done
    # Printing, loaded when the user first prints: the program starts without it.
    find "$dir/usr/lib" -path '*/qor/modules/qorprint.so' | grep -q . ||
        fail "$kind: the printing module is missing"
    find "$dir/usr/lib" -path '*/qor/modules/qor-tool-sheets.so' | grep -q . ||
        fail "$kind: the spreadsheet module of qor-tool is missing"
    find "$dir/usr/lib" -path '*/qor/modules/qor-tool-regex.so' | grep -q . ||
        fail "$kind: the regular expression module of qor-tool is missing"
    find "$dir/usr/lib" -path '*/qor/modules/qor-archive-window.so' | grep -q . ||
        fail "$kind: the window module of qor-archive is missing"
    ! readelf -d "$dir/usr/bin/qor-tool" | grep -q 'NEEDED.*libzip' ||
        fail "$kind: qor-tool links the spreadsheet libraries itself"
    ! readelf -d "$dir/usr/bin/qor-tool" | grep -q 'NEEDED.*libre2' ||
        fail "$kind: qor-tool links RE2 itself"
    ! readelf -d "$dir/usr/bin/qor" | grep -q 'NEEDED.*PrintSupport' ||
        fail "$kind: qor links the printing libraries itself"
    for size in 16 22 24 32 48 64 128; do
        for icon in apps/qor.png mimetypes/application-x-qor-document.png; do
            file=$dir/usr/share/icons/hicolor/${size}x$size/$icon
            [ -f "$file" ] || { fail "$kind: no ${size}px $icon"; continue; }
            file "$file" | grep -q "$size x $size" || fail "$kind: $file is not $size x $size"
        done
    done
    # The scalable icons: well-formed SVG, the 32x32 pixel art.
    for svg in "$dir"/usr/share/icons/hicolor/scalable/*/*.svg; do
        xmllint --noout "$svg" || fail "$kind: $svg is not well-formed"
        grep -q 'viewBox="0 0 32 32"' "$svg" || fail "$kind: $svg is not the 32x32 art"
    done
    # What software centres show: keywords, the toolkit, a screenshot below
    # the homepage, the bug tracker and the release notes.
    entry=$dir/usr/share/applications/qor.desktop
    metainfo=$dir/usr/share/metainfo/org.qor_editor.qor.metainfo.xml
    grep -q '^Keywords=.*sound;' "$entry" || fail "$kind: the desktop entry has no Keywords"
    grep -qx 'Categories=.*;Qt;' "$entry" || fail "$kind: Qt is not among the Categories"
    homepage=$(dpkg-deb -f "$deb" Homepage)
    grep -q "<image type=\"source\"[^>]*>$homepage[^<]*\.png</image>" "$metainfo" ||
        fail "$kind: the metainfo has no screenshot below $homepage"
    grep -q "<url type=\"bugtracker\">$homepage" "$metainfo" || fail "$kind: no bug tracker"
    version=$(dpkg-deb -f "$deb" Version)
    grep -q "<release version=\"${version%-*}\" date=\"[0-9-]*\">" "$metainfo" ||
        fail "$kind: no release notes for ${version%-*}"
    # The system's libraries, shared: qor-tool links the C++ runtime, its
    # regular expression module RE2.
    needed=$(readelf -d "$dir/usr/bin/qor-tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    for library in libstdc++.so.6 libgcc_s.so.1 libc.so.6; do
        [[ " $needed" == *" $library"* ]] || fail "$kind: qor-tool does not link $library: $needed"
    done
    [[ "$needed" != *libQt* ]] || fail "$kind: qor-tool links Qt: $needed"
    module=$(find "$dir/usr/lib" -path '*/qor/modules/qor-tool-regex.so' | head -n 1)
    needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [[ " $needed" == *" libre2.so"* ]] || fail "$kind: the regular expression module does not link RE2: $needed"
    needed=$(readelf -d "$dir/usr/bin/qor" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    for library in libQt6Widgets.so.6 libstdc++.so.6 libc.so.6; do
        [[ " $needed" == *" $library"* ]] || fail "$kind: qor does not link $library: $needed"
    done
    # qor-archive reads its folders before it loads Qt, with its window, from
    # its module.
    needed=$(readelf -d "$dir/usr/bin/qor-archive" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [[ "$needed" != *libQt* ]] || fail "$kind: qor-archive links Qt: $needed"
    module=$(find "$dir/usr/lib" -path '*/qor/modules/qor-archive-window.so' | head -n 1)
    needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [[ " $needed" == *" libQt6Widgets.so.6"* ]] || fail "$kind: the window module does not link Qt: $needed"
    # The notices of what is compiled in.
    grep -q '^Files: archive/engine/BlockIndex.cpp' "$dir/usr/share/doc/qor/copyright" &&
        grep -q '^License: BSD-2-clause' "$dir/usr/share/doc/qor/copyright" ||
        fail "$kind: the copyright file lacks xxHash's notice"
    # Found on the PATH: any prefix or bindir starts it.
    grep -qx 'Exec=qor %f' "$dir/usr/share/applications/qor.desktop" ||
        fail "$kind: the desktop entry does not start qor from the PATH"
    out=$(desktop-file-validate "$dir/usr/share/applications/qor.desktop" 2>&1) ||
        fail "$kind: desktop-file-validate: $out"
    for component in qor qor_archive; do
        appstreamcli validate --no-net --pedantic "$dir/usr/share/metainfo/org.qor_editor.$component.metainfo.xml" ||
            fail "$kind: appstreamcli validate $component"
    done
    # Each program's metainfo names its own desktop entry and binary, and
    # carries the release notes of this version.
    archive=$dir/usr/share/metainfo/org.qor_editor.qor_archive.metainfo.xml
    grep -q '<launchable type="desktop-id">qor-archive.desktop</launchable>' "$archive" ||
        fail "$kind: the archive metainfo does not launch qor-archive.desktop"
    grep -q '<binary>qor-archive</binary>' "$archive" || fail "$kind: the archive metainfo provides no qor-archive"
    grep -q "<release version=\"${version%-*}\" date=\"[0-9-]*\">" "$archive" ||
        fail "$kind: the archive metainfo has no release notes for ${version%-*}"
    for page in "$dir"/usr/share/man/man1/*.1.gz; do
        renders_quietly "$page"
    done
    # Depends computed, with versions, the compiler's runtime included.
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6 libgcc-s1 libqt6core6 libqt6widgets6 libre2-9 libzip4 libexpat1 libxlsxwriter4; do
        [[ ", $depends" == *", $library (>= "* ]] || fail "$kind: Depends lacks $library with a version: $depends"
    done
    ! [[ "$(dpkg-deb -f "$deb" Recommends)" == *qpa* ]] || fail "$kind: recommends a Qt platform"
    # One contact and one version everywhere.
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    zcat "$dir/usr/share/doc/qor/changelog.Debian.gz" >"$dir/changelog"
    changes=$(dpkg-parsechangelog -l "$dir/changelog" -S Version)
    [ "$changes" = "$version" ] || fail "$kind: changelog $changes, package $version"
    grep -q "^ -- $maintainer  " "$dir/changelog" ||
        fail "$kind: the changelog is not signed by $maintainer"
    grep -qxF "Upstream-Contact: $maintainer" "$dir/usr/share/doc/qor/copyright" ||
        fail "$kind: copyright: Upstream-Contact is not $maintainer"
    email=${maintainer#*<}
    email=${email%>}
    for metainfo in "$dir"/usr/share/metainfo/*.metainfo.xml; do
        grep -q "<update_contact>$email</update_contact>" "$metainfo" ||
            fail "$kind: $(basename "$metainfo"): metainfo contact"
    done
    grep -q "$email" "$dir/usr/bin/qor" || fail "$kind: the About box does not give $email"
    cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 ||
        [ ! -f /usr/share/common-licenses/GPL-3 ] || fail "$kind: LICENSE is not the GPL-3 text"
    rm -rf "$dir"
}

case $1 in
build)
    need dpkg-shlibdeps dpkg-buildpackage dh dpkg-checkbuilddeps git perl cmake cpack file
    source=$2 out=$3
    rm -rf "$out"
    mkdir -p "$out/a" "$out/b"
    # Build-Depends must be there (the check needs no network).
    (cd "$source" && dpkg-checkbuilddeps -P nocheck) || exit 77
    # Two builds side by side, the machine's cores shared between them.
    jobs=$((($(nproc) + 1) / 2))
    build_both "$source" "$out/a" "$jobs" & a=$!
    build_both "$source" "$out/b" "$jobs" & b=$!
    wait $a || status=1
    wait $b || status=1
    [ $status -ne 0 ] || { deb_of "$out" cpack >/dev/null && deb_of "$out" debian >/dev/null; }
    ;;
reproducible)
    out=$2
    # Everything but the build's own record (.buildinfo, .changes: times, paths).
    for file in "$out"/a/cpack/qor_*.deb "$out"/a/qor*.deb "$out"/a/qor_*.dsc \
        "$out"/a/qor_*.orig.tar.* "$out"/a/qor_*.debian.tar.*; do
        [ -f "$file" ] || { fail "no $file"; continue; }
        other=$out/b/${file#"$out"/a/}
        cmp "$file" "$other" || fail "$(basename "$file") differs between two builds"
    done
    ;;
lintian)
    need lintian
    # The cpack package, then the Debian upload: source, binary and dbgsym.
    changes=("$2"/a/qor_*.changes)
    for target in "$(deb_of "$2" cpack)" "${changes[0]}"; do
        [ -f "$target" ] || { fail "no $target"; continue; }
        # Root runs lintian too, but it says so; nothing else may be said.
        lintian --fail-on error,warning --tag-display-limit 0 "$target" | tee "$2/lintian.txt" ||
            fail "lintian $(basename "$target")"
        if grep -E '^[EW]: ' "$2/lintian.txt"; then
            fail "lintian $(basename "$target")"
        fi
    done
    ;;
hardening)
    need hardening-check
    for kind in cpack debian; do
        dir=$(unpack "$(deb_of "$2" $kind)")
        # Control-flow protection is built in (-fcf-protection), but Debian 12's
        # C runtime objects carry no IBT/SHSTK note, so no program linked there
        # can show it: that one check is left out.
        for program in qor qor-tool; do
            hardening-check --nocfprotection "$dir/usr/bin/$program" ||
                fail "$kind: $program is not hardened"
        done
        # The printing module calls the C library's checked functions only where
        # the compiler proves the sizes, so it holds no fortified call to show.
        while read -r module; do
            hardening-check --nocfprotection --nopie --nofortify "$module" ||
                fail "$kind: $(basename "$module") is not hardened"
        done < <(find "$dir/usr/lib" -path '*/qor/modules/*.so')
        rm -rf "$dir"
    done
    ;;
contents)
    need desktop-file-validate appstreamcli man xmllint readelf
    for kind in cpack debian; do
        check_contents "$(deb_of "$2" $kind)" "$3" "$kind"
    done
    ;;
install)
    # Another prefix: everything lands below it, and the entry still starts qor.
    build=$2
    prefix=$(mktemp -d)/opt/x
    trap 'rm -rf "${prefix%/opt/x}"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null
    paths=(bin/qor bin/qor-tool share/applications/qor.desktop share/man/man1/qor.1.gz
        share/bash-completion/completions/qor-tool share/icons/hicolor/scalable/apps/qor.svg)
    # A Debian build leaves the copyright file and changelog to debhelper.
    grep -qx 'QOR_INSTALL_DOCS:BOOL=OFF' "$build/CMakeCache.txt" ||
        paths+=(share/doc/qor/copyright share/doc/qor/changelog.Debian.gz)
    for path in "${paths[@]}"; do
        [ -f "$prefix/$path" ] || fail "$path is not below $prefix"
    done
    find "$prefix" -path '*/qor/modules/qorprint.so' | grep -q . ||
        fail "the printing module is not below $prefix"
    find "$prefix" -path '*/qor/modules/qor-tool-sheets.so' | grep -q . ||
        fail "the spreadsheet module of qor-tool is not below $prefix"
    find "$prefix" -path '*/qor/modules/qor-tool-regex.so' | grep -q . ||
        fail "the regular expression module of qor-tool is not below $prefix"
    find "$prefix" -path '*/qor/modules/qor-archive-window.so' | grep -q . ||
        fail "the window module of qor-archive is not below $prefix"
    # The installed tool finds its spreadsheet module from its own folder.
    sheet=${prefix%/opt/x}
    { "$prefix/bin/qor-tool" new "$sheet/a.kx" && "$prefix/bin/qor-tool" export "$sheet/a.kx" "$sheet/a.ods"; } ||
        fail "the installed qor-tool cannot write a spreadsheet"
    # And its regular expression module.
    "$prefix/bin/qor-tool" find --regex '^$' "$sheet/a.kx" >/dev/null ||
        fail "the installed qor-tool cannot find by a regular expression"
    # The installed qor-archive finds its window module from its own folder
    # (a test build's hook ends it once the folder is read and shown).
    if grep -qx 'QOR_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt"; then
        mkdir -p "$sheet/empty"
        out=$(env QT_QPA_PLATFORM=offscreen QOR_BENCH_QUIT_AFTER_READ=1 XDG_CONFIG_HOME="$sheet/config" \
            XDG_CACHE_HOME="$sheet/cache" timeout 60 "$prefix/bin/qor-archive" "$sheet/empty" 2>"$sheet/err") &&
            [[ "$out" =~ ^[0-9]+\ [0-9]+\ 0$ ]] ||
            fail "the installed qor-archive does not open its window: $out $(cat "$sheet/err")"
    else
        "$prefix/bin/qor-archive" --version >/dev/null || fail "the installed qor-archive does not start"
    fi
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
    expect "help" qor-tool he
    expect "diff dupes" qor-tool help d
    expect "" qor-tool help list ""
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
        help=$("$tool" "$command" --help | sed -n '1p; /^ *--/p' |
            { grep -o -- '--[a-z][a-z-]*' || true; } | { grep -vx -- '--help' || true; } |
            sort -u | tr '\n' ' ')
        # From the page: the command's entries (a term that starts with its
        # name) and the terms of its options below them.
        documented=$(awk -v command="$command" '
            /^\.SH/ { commands = ($0 == ".SH COMMANDS"); current = ""; next }
            !commands { next }
            /^\.TP/ { term = 1; next }
            term {
                term = 0
                if (match($0, /^\\fB[a-z-]+/)) current = substr($0, 4, RLENGTH - 3)
                if (current != command) next
                line = $0
                while (match(line, /\\-\\-[a-z]([a-z]|\\-)*/)) {
                    option = substr(line, RSTART, RLENGTH)
                    gsub(/\\/, "", option)
                    print option
                    line = substr(line, RSTART + RLENGTH)
                }
            }' "$page" | sort -u | tr '\n' ' ')
        [ "$documented" = "$help" ] ||
            fail "qor-tool.1 gives $command the options [$documented], its help [$help]"
        for option in $help; do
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

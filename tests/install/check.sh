#!/usr/bin/env bash
# Checks what `cmake --install` and the Debian package put on a machine.
#
#   check.sh layout BUILD STAGE ID   installs BUILD into STAGE (DESTDIR, prefix
#                                    /usr): exactly the program, its desktop
#                                    entry, metainfo and icon
#   check.sh desktop-entry STAGE ID  the installed desktop entry is valid and
#                                    names the installed program and icon
#   check.sh metainfo STAGE ID SOURCE
#                                    the installed metainfo is valid, alone and
#                                    beside the desktop entry it launches, and
#                                    each screenshot it names is a file of the
#                                    source tree SOURCE (the homepage's path)
#   check.sh package BUILD ID        cpack builds a .deb whose dependencies
#                                    came from dpkg-shlibdeps, holding the same
#                                    files; the packaged program opens its
#                                    window and, asked to end, closes it and
#                                    exits with status 0 and no output
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need() {
    command -v "$1" >/dev/null || fail "$1 is not installed (package $2; tools/test installs it)"
}

# The files an install puts in place, below the prefix /usr.
expected_files() {
    local id=$1
    printf '%s\n' \
        /usr/bin/pellomar \
        "/usr/share/applications/$id.desktop" \
        "/usr/share/icons/hicolor/scalable/apps/$id.svg" \
        "/usr/share/metainfo/$id.metainfo.xml" | sort
}

# Fails unless the list of files on standard input is the expected one.
compare_files() {
    local id=$1 what=$2
    local found
    found=$(sort)
    [ "$found" = "$(expected_files "$id")" ] \
        || fail "$what holds other files than expected:"$'\n'"$(diff <(expected_files "$id") - <<<"$found" || true)"
}

# Whether the Depends field $1 has an entry for package $2: any entry with
# "any", one with a least version ">=".
has_dependency() {
    local entry
    while IFS= read -r entry; do
        entry=${entry#"${entry%%[! ]*}"}
        case $3 in
        any) [[ $entry == "$2" || $entry == "$2 ("* ]] && return 0 ;;
        ">=") [[ $entry == "$2 (>= "*")" ]] && return 0 ;;
        esac
    done < <(tr ',' '\n' <<<"$1")
    return 1
}

# The value of key in the [Desktop Entry] group of a desktop file.
desktop_value() {
    sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$2"'=//p}' "$1"
}

layout() {
    local build=$1 stage=$2 id=$3
    rm -rf "$stage"
    DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 \
        || { cat "$stage.log"; fail "cmake --install failed"; }
    (cd "$stage" && find . -not -type d | sed 's/^\.//') | compare_files "$id" "The staging prefix"
    [ -x "$stage/usr/bin/pellomar" ] || fail "the installed program is not executable"
}

desktop_entry() {
    local stage=$1 id=$2
    need desktop-file-validate desktop-file-utils
    local entry=$stage/usr/share/applications/$id.desktop
    local report
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    # It prints hints and warnings on a file it still accepts: none are wanted.
    [ -z "$report" ] || fail "desktop-file-validate: $report"

    local icon exec
    icon=$(desktop_value "$entry" Icon)
    [ "$icon" = "$id" ] || fail "Icon=$icon, not the application's id $id"
    [ -f "$stage/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no installed icon $icon"
    exec=$(desktop_value "$entry" Exec)
    [ -x "$stage/usr/bin/${exec%% *}" ] || fail "Exec=$exec names no installed program"
}

metainfo() {
    local stage=$1 id=$2 source=$3
    need appstreamcli appstream
    local report
    # --strict fails on warnings and infos too; only pedantic hints pass.
    report=$(appstreamcli validate --no-net --strict "$stage/usr/share/metainfo/$id.metainfo.xml" 2>&1) \
        || fail "appstreamcli validate: $report"
    # The tree: the desktop entry the metainfo launches is installed beside it.
    report=$(appstreamcli validate-tree --no-net --strict "$stage" 2>&1) \
        || fail "appstreamcli validate-tree: $report"
    # A screenshot named is one that exists: the path after the homepage's host.
    local url path
    while IFS= read -r url; do
        path=${url#*://*/}
        [ -f "$source/$path" ] || fail "the metainfo names a screenshot that is not in the repository: $url"
    done < <(sed -n 's|.*<image[^>]*>\([^<]*\)</image>.*|\1|p' "$stage/usr/share/metainfo/$id.metainfo.xml")
}

# Waits until process pid catches signal (its handler is in place); false if
# it ends or 30 s pass first.
wait_for_handler() {
    local pid=$1 signal=$2 status mask
    for _ in $(seq 300); do
        status=$(cat "/proc/$pid/status" 2>/dev/null) || return 1
        grep -q '^State:\s*Z' <<<"$status" && return 1
        mask=$(sed -n 's/^SigCgt:\s*//p' <<<"$status")
        (((0x$mask >> (signal - 1)) & 1)) && return 0
        sleep 0.1
    done
    return 1
}

# Waits up to 30 s for process pid to end.
wait_for_end() {
    local pid=$1
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# The package test's folder, and the program it runs while it runs.
work=
pid=
cleanup_package() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}

package() {
    local build=$1 id=$2
    need dpkg-shlibdeps dpkg-dev
    need file file
    work=$(mktemp -d)
    trap cleanup_package EXIT

    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log"; fail "cpack failed"; }
    local debs=("$work"/out/pellomar_*.deb)
    { [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || fail "cpack made no single pellomar_*.deb: $(ls "$work/out")"
    local deb=${debs[0]}

    # dpkg-shlibdeps writes each library's package with the least version the
    # binary needs; none of these is written by hand.
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    local library
    for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6network6 libqt6svg6 libqt6widgets6 libgmime-3.0-0 libical3; do
        has_dependency "$depends" "$library" ">=" || fail "Depends lacks $library (>= …): $depends"
    done
    # The xcb platform plugin is opened with dlopen, out of dpkg-shlibdeps'
    # sight: the package that holds it must be a dependency all the same.
    local xcb
    xcb=$(dpkg -S '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1 | cut -d: -f1) || true
    [ -n "$xcb" ] || fail "no installed package holds the xcb platform plugin"
    has_dependency "$depends" "$xcb" any || fail "Depends lacks $xcb, which holds the xcb platform plugin: $depends"
    # So is the TLS backend, which pop3s:// checks open.
    local tls
    tls=$(dpkg -S '*/qt6/plugins/tls/libqopensslbackend.so' 2>/dev/null | head -n 1 | cut -d: -f1) || true
    [ -n "$tls" ] || fail "no installed package holds Qt's OpenSSL backend"
    has_dependency "$depends" "$tls" any || fail "Depends lacks $tls, which holds Qt's OpenSSL backend: $depends"

    # Encrypted checks need the system's authorities, which no library names.
    [ "$(dpkg-deb -f "$deb" Recommends)" = ca-certificates ] \
        || fail "Recommends is not ca-certificates: $(dpkg-deb -f "$deb" Recommends)"

    dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's/^\.//' | compare_files "$id" "The package"

    # The packaged program, away from the build tree, in a session's runtime
    # folder. It exits with status 0 only once its window, shown, has closed:
    # the event loop ends when the last shown window closes.
    dpkg-deb -x "$deb" "$work/root"
    mkdir -m 700 "$work/runtime"
    local signal number status
    for signal in TERM INT; do
        number=$(kill -l "$signal")
        # A shell that is not interactive starts background jobs ignoring
        # SIGINT, and the program leaves an ignored signal ignored.
        XDG_RUNTIME_DIR=$work/runtime env --default-signal=INT,TERM "$work/root/usr/bin/pellomar" \
            </dev/null >"$work/out.txt" 2>&1 &
        pid=$!
        wait_for_handler "$pid" "$number" \
            || { cat "$work/out.txt"; fail "the packaged program ended, or never caught SIG$signal"; }
        kill "-$signal" "$pid"
        wait_for_end "$pid" || fail "the packaged program did not end within 30 s of SIG$signal"
        status=0
        wait "$pid" || status=$?
        pid=
        [ "$status" -eq 0 ] || { cat "$work/out.txt"; fail "exit status $status after SIG$signal"; }
        [ ! -s "$work/out.txt" ] || fail "the packaged program printed: $(cat "$work/out.txt")"
    done
}

case ${1-} in
layout) layout "${@:2}" ;;
desktop-entry) desktop_entry "${@:2}" ;;
metainfo) metainfo "${@:2}" ;;
package) package "${@:2}" ;;
*) fail "usage: check.sh layout|desktop-entry|metainfo|package ARGUMENTS" ;;
esac

# Installs the Debian packages named in "$@" that are not installed yet.
# Sourced by tools/run and tools/test.
pellomar_install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    # Installing Dovecot would start the system's own mail server on ports
    # 110 and 143; nothing here wants it, and it would hold the demo's port.
    # Services are kept from starting while these packages go in.
    local policy=/usr/sbin/policy-rc.d
    local made_policy=
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
        "${sudo[@]}" chmod 755 "$policy"
        made_policy=1
    fi
    local status=0
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" \
        || status=$?
    [ -z "$made_policy" ] || "${sudo[@]}" rm -f "$policy"
    if [[ " ${missing[*]} " == *" dovecot-core "* ]]; then
        pellomar_keep_dovecot_off "${sudo[@]}"
    fi
    return $status
}

# dovecot-core enables the system's own Dovecot at boot: after the next
# restart it would listen on ports 110 and 143 of every interface, and hold
# the demo's port. The tests and the demo run Dovecots of their own, so the
# system's is disabled (its systemd units and its init script, without
# needing systemd to run) and stopped where systemd runs it. "$@" is the
# command that runs the rest as root ("sudo", or nothing).
# PELLOMAR_SYSTEM_ROOT, empty but in the test, is where /etc lies.
pellomar_keep_dovecot_off() {
    local root="${PELLOMAR_SYSTEM_ROOT:-}"
    if command -v deb-systemd-helper >/dev/null; then
        "$@" deb-systemd-helper disable dovecot.service dovecot.socket >/dev/null 2>&1 || true
    fi
    "$@" rm -f "$root/etc/systemd/system/multi-user.target.wants/dovecot.service" \
        "$root/etc/systemd/system/sockets.target.wants/dovecot.socket"
    if command -v update-rc.d >/dev/null && [ -e "$root/etc/init.d/dovecot" ]; then
        "$@" update-rc.d dovecot disable >/dev/null 2>&1 || true
    fi
    if [ -d "$root/run/systemd/system" ]; then
        "$@" systemctl stop dovecot.service dovecot.socket >/dev/null 2>&1 || true
    fi
}

# libgmime-3.0-dev: the MIME reader that reading/ shows messages with (pkg-config finds it).
# libical-dev: the iCalendar reader that reading/ sums up invitations with (pkg-config finds it).
# libssl-dev: OpenSSL's libcrypto, whose CMS decoder reading/ opens opaque-signed S/MIME parts with.
PELLOMAR_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libgl-dev libgmime-3.0-dev
    libical-dev libssl-dev)
# What cpack needs to make the Debian package: dpkg-shlibdeps finds its
# dependencies, file tells it which installed files are binaries.
PELLOMAR_PACKAGE_PACKAGES=(dpkg-dev file)
# What the tests build with besides: Qt's private GUI headers, through which a
# window test switches a screen reader on (tests/window/tst_window.cpp).
PELLOMAR_TEST_BUILD_PACKAGES=(qt6-base-private-dev)

#!/usr/bin/env bash
# What tools/deps.sh does after it installs dovecot-core: the system's
# Dovecot is left disabled at boot and stopped. Run against a folder that
# stands for the system's root, with the system's commands replaced by ones
# that note how they were called.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

root="$work/root"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants" "$root/etc/systemd/system/sockets.target.wants" \
    "$root/etc/init.d" "$root/run/systemd/system" "$work/bin"
ln -s /lib/systemd/system/dovecot.service "$root/etc/systemd/system/multi-user.target.wants/dovecot.service"
ln -s /lib/systemd/system/dovecot.socket "$root/etc/systemd/system/sockets.target.wants/dovecot.socket"
touch "$root/etc/init.d/dovecot"
for command in deb-systemd-helper update-rc.d systemctl; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$command" "$work" > "$work/bin/$command"
    chmod +x "$work/bin/$command"
done

PATH="$work/bin:$PATH" PELLOMAR_SYSTEM_ROOT="$root" bash -c \
    'source "$1/tools/deps.sh" && pellomar_keep_dovecot_off' _ "$source_dir"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/dovecot.service" ] \
    && [ ! -L "$root/etc/systemd/system/multi-user.target.wants/dovecot.service" ] \
    || fail "dovecot.service is still enabled at boot"
[ ! -L "$root/etc/systemd/system/sockets.target.wants/dovecot.socket" ] || fail "dovecot.socket is still enabled"
grep -qx 'deb-systemd-helper disable dovecot.service dovecot.socket' "$work/calls" \
    || fail "deb-systemd-helper was not told to disable it: $(cat "$work/calls")"
grep -qx 'update-rc.d dovecot disable' "$work/calls" || fail "its init script stays enabled: $(cat "$work/calls")"
grep -qx 'systemctl stop dovecot.service dovecot.socket' "$work/calls" || fail "it was not stopped: $(cat "$work/calls")"
echo "dovecot is left disabled and stopped"

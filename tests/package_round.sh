#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the TEVLA package, checks it, purges it and checks that nothing
# is left. Run as root, where changing the system's packages is allowed (the
# install test runs it inside a throw-away overlay of the system). Prints one
# line per fault, the installed size, and "ok" when it got to the end.
#   package_round.sh DEB [isolated]
# With "isolated" (inside the overlay only), a second round installs the
# package where setcap fails, as on a file system without security extended
# attributes: the package must still install and run with --demo.
set -u
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$(dirname "$deb")"
log=$PWD/dpkg.log
lock="-o DPkg::Lock::Timeout=600"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get $lock install -y -q --no-install-recommends "$deb" \
    >"$log" 2>&1 || { echo "install: $(tail -n 5 "$log")"; exit 0; }
echo "installed size: $(dpkg-query -W -f='${Installed-Size}' tevla) KiB"
# The helper alone carries capabilities, and only dialout may run it, as
# dpkg-statoverride records it for dpkg to keep across upgrades.
helper=/usr/libexec/tevla/tevla-lines
caps=$(getcap "$helper" | sed 's/^[^ ]* //')
[ "$caps" = "cap_dac_read_search,cap_sys_rawio,cap_sys_ptrace,cap_sys_admin=ep" ] || echo "capabilities: $caps"
[ -z "$(getcap /usr/bin/tevla-cli /usr/bin/tevla)" ] || echo "front ends with capabilities: $(getcap /usr/bin/tevla-cli /usr/bin/tevla)"
[ "$(stat -c '%U:%G %a' "$helper")" = "root:dialout 750" ] || echo "the helper is $(stat -c '%U:%G %a' "$helper")"
[ "$(dpkg-statoverride --list "$helper")" = "root dialout 750 $helper" ] ||
    echo "statoverride: $(dpkg-statoverride --list "$helper")"
getent passwd tevla-metrics >/dev/null || echo "no user tevla-metrics for the service"
# Outside dialout a real port is refused with the remedy; inside, the
# helper starts. --demo needs neither (below).
outside=$(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all /usr/bin/tevla-cli --list 2>&1)
case "$outside" in
    *"only members of the dialout group may run $helper"*"sudo adduser nobody dialout, then log in again"*) ;;
    *) echo "outside dialout, --list said: $outside" ;;
esac
inside=$(setpriv --reuid=65534 --regid=65534 --groups=dialout --inh-caps=-all /usr/bin/tevla-cli --list 2>&1)
case "$inside" in *"only members of the dialout group"*) echo "inside dialout, --list said: $inside" ;; esac
[ -f /lib/systemd/system/tevla-metrics.service ] || echo "no service installed"
[ -e /etc/systemd/system/multi-user.target.wants/tevla-metrics.service ] && echo "the service was enabled"
files=$(dpkg -L tevla | while read -r f; do [ -d "$f" ] || echo "$f"; done)
setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    /usr/bin/tevla-cli --count 40 --interval 50 --demo --config /nonexistent/none.ini \
    >/dev/null 2>&1 &
pid=$!
sleep 0.5
status=$(grep -E '^Cap(Eff|Prm|Amb):' /proc/$pid/status | awk '{print $2}' | tr '\n' ' ')
wait $pid
[ "$status" = "0000000000000000 0000000000000000 0000000000000000 " ] ||
    echo "capabilities while running: $status"
# shellcheck disable=SC2086
apt-get $lock purge -y -q tevla >"$log" 2>&1 || echo "purge: $(tail -n 5 "$log")"
for f in $files; do [ -e "$f" ] && echo "left behind after purge: $f"; done
ls /var/lib/dpkg/info/tevla.* 2>/dev/null | sed 's/^/left behind after purge: /'
dpkg-statoverride --list "$helper" | sed 's/^/left behind after purge: statoverride /'
find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
    -name 'tevla*' 2>/dev/null | sed 's/^/left behind after purge: /'
if [ "${2-}" = isolated ]; then
    # setcap as it fails where the file system keeps no security attributes
    # (the overlay's copy is replaced; the system's own is not touched).
    setcap=$(readlink -f "$(command -v setcap)")
    cp "$setcap" "$setcap.real"
    printf '#!/bin/sh\necho "Failed to set capabilities on file $2 (Operation not supported)" >&2\nexit 1\n' \
        >"$setcap"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get $lock install -y -q --no-install-recommends "$deb" \
        >"$log" 2>&1 || echo "install without security attributes: $(tail -n 5 "$log")"
    [ "$(dpkg-query -W -f='${db:Status-Status}' tevla 2>/dev/null)" = installed ] ||
        echo "without security attributes the package is not installed"
    grep -q "could not grant the capabilities to $helper" "$log" ||
        echo "without security attributes the post-install said nothing: $(tail -n 5 "$log")"
    [ -z "$(getcap "$helper" /usr/bin/tevla-cli /usr/bin/tevla)" ] || echo "capabilities granted by a failing setcap"
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
        /usr/bin/tevla-cli --once --plain --demo --config /nonexistent/none.ini >/dev/null 2>&1 ||
        echo "without capabilities tevla-cli --demo does not run"
    mv "$setcap.real" "$setcap"
    # shellcheck disable=SC2086
    apt-get $lock purge -y -q tevla >"$log" 2>&1 || echo "purge: $(tail -n 5 "$log")"
fi
echo ok

#!/bin/sh
# SPDX-License-Identifier: MIT
# Install and desktop integration: the desktop file, the metainfo and the man
# pages validate; `cmake --install` puts everything in place; the Debian
# package has its dependencies, and (as root) installing it grants exactly
# the two capabilities, a normal user then runs with none left, and purging
# it leaves nothing behind.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0
failures=0
pass() { passes=$((passes + 1)); }
fail() { failures=$((failures + 1)); echo "FAIL $*"; }
run() {  # name command...: passes when the command succeeds and prints no warning
    name=$1
    shift
    if out=$("$@" 2>&1) && ! printf '%s' "$out" | grep -qi 'warning'; then pass; else fail "$name: $out"; fi
}

run "desktop file" desktop-file-validate "$src/data/org.tevla.Tevla.desktop"
run "metainfo" appstreamcli validate --no-net "$src/data/org.tevla.Tevla.metainfo.xml"
for page in tevla tevla-cli; do
    run "man page $page" groff -man -ww -z -Tutf8 "$src/data/man/$page.1"
done

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install"
for f in bin/tevla bin/tevla-cli share/applications/org.tevla.Tevla.desktop \
    share/metainfo/org.tevla.Tevla.metainfo.xml share/icons/hicolor/scalable/apps/org.tevla.Tevla.svg \
    share/icons/hicolor/32x32/apps/org.tevla.Tevla.png share/man/man1/tevla.1 share/man/man1/tevla-cli.1; do
    [ -f "$work/root/usr/$f" ] && pass || fail "not installed: $f"
done

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null 2>&1) || fail "cpack"
deb=$(ls "$work"/deb/tevla_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "no .deb"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in fonts-ipafont-gothic libcap2-bin libcap-ng0 libqt6widgets6; do
        case "$depends" in *"$d"*) pass ;; *) fail "Depends lacks $d: $depends" ;; esac
    done
    dpkg-deb -c "$deb" 2>/dev/null | grep -q ' ./usr/bin/tevla$' && pass || fail "package lacks /usr/bin/tevla"
    dpkg-deb -c "$deb" 2>/dev/null | grep -q '^-rws\|^-r.s' && fail "a setuid file in the package" || pass

    if [ "$(id -u)" -ne 0 ] || dpkg-query -W tevla >/dev/null 2>&1; then
        echo "skipping the package install: needs root and no tevla package installed"
    else
        if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
            pass
            caps=$(getcap /usr/bin/tevla-cli /usr/bin/tevla | sed 's/^[^ ]* //' | sort -u)
            case "$caps" in "cap_dac_read_search,cap_sys_rawio,cap_sys_admin=ep") pass ;; *) fail "capabilities: $caps" ;; esac
            # A normal user runs it; once started it holds no capability at all.
            setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
                /usr/bin/tevla-cli --count 40 --interval 50 --demo --config "$work/none.ini" \
                >/dev/null 2>&1 &
            pid=$!
            sleep 0.5
            status=$(grep -E '^Cap(Eff|Prm|Amb):' /proc/$pid/status | awk '{print $2}' | tr '\n' ' ')
            wait $pid
            case "$status" in "0000000000000000 0000000000000000 0000000000000000 ") pass ;;
                *) fail "capabilities while running: $status" ;; esac
        else
            fail "dpkg -i: $(cat "$work/dpkg.log")"
        fi
        dpkg --purge tevla >/dev/null 2>&1 || fail "dpkg --purge"
        left=""
        for f in /usr/bin/tevla /usr/bin/tevla-cli /usr/share/applications/org.tevla.Tevla.desktop \
            /usr/share/metainfo/org.tevla.Tevla.metainfo.xml /usr/share/man/man1/tevla.1; do
            [ -e "$f" ] && left="$left $f"
        done
        [ -z "$left" ] && pass || fail "left behind after purge:$left"
    fi
fi

echo "install: $passes passed, $failures failed"
[ "$failures" -eq 0 ]

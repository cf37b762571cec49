#!/bin/sh
# SPDX-License-Identifier: MIT
# Installing, packaging, uninstalling:
# - the desktop file, the metainfo and the man pages validate;
# - `cmake --install --prefix` puts everything in place, pointing at that
#   prefix, and the uninstall target takes every file away again;
# - as root, its capabilities step (and scripts/grant-capabilities) makes
#   the helper root:dialout 0750 with exactly its capabilities and leaves
#   the front ends none (taking an older install's away); a user outside
#   dialout who names a real port is told the remedy, a member is not, and
#   --demo needs neither; --remove takes it all back;
# - dpkg-buildpackage builds the Debian packages from a copy of the sources,
#   and lintian finds no error or warning;
# - the package installs (in a throw-away copy of the system where one can be
#   made, else on this one, waiting for the package manager's lock), grants
#   exactly the capabilities, leaves the service disabled, a normal user then
#   runs with no capability, and purging it leaves nothing behind.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0
failures=0
skipped=""  # why a part did not run: the test is then skipped (exit status 77)
pass() { passes=$((passes + 1)); }
fail() { failures=$((failures + 1)); echo "FAIL $*"; }
run() {  # name command...: passes when the command succeeds and prints no warning
    name=$1
    shift
    if out=$("$@" 2>&1) && ! printf '%s' "$out" | grep -qi 'warning'; then pass; else fail "$name: $out"; fi
}

run "desktop file" desktop-file-validate "$src/data/org.tevla.tevla.desktop"
run "metainfo" appstreamcli validate --pedantic --no-net "$src/data/org.tevla.tevla.metainfo.xml"
out=$(appstreamcli validate --pedantic --no-net "$src/data/org.tevla.tevla.metainfo.xml" 2>&1)
case "$out" in *"Validation was successful."*) pass ;; *) fail "metainfo has remarks: $out" ;; esac
for page in tevla tevla-cli; do
    run "man page $page" groff -man -ww -z -Tutf8 "$src/data/man/$page.1"
done

# A prefix install, and the uninstall target. The build's own manifest (of
# an install the user made) is kept.
[ -f "$build/install_manifest.txt" ] && cp "$build/install_manifest.txt" "$work/manifest.kept"
[ -f "$build/install_manifest_capabilities.txt" ] || made_capabilities_manifest=yes
prefix=$work/prefix
helper=$prefix/libexec/tevla/tevla-lines
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
for f in bin/tevla bin/tevla-cli libexec/tevla/tevla-lines share/applications/org.tevla.tevla.desktop \
    share/metainfo/org.tevla.tevla.metainfo.xml share/icons/hicolor/scalable/apps/org.tevla.tevla.svg \
    share/icons/hicolor/32x32/apps/org.tevla.tevla.png share/man/man1/tevla.1 share/man/man1/tevla-cli.1 \
    lib/systemd/system/tevla-metrics.service lib/sysusers.d/tevla.conf; do
    [ -f "$prefix/$f" ] && pass || fail "not installed: $f"
done
grep -q "^ *\(ExecStart=\)\?$prefix/bin/tevla-cli --metrics " "$prefix/lib/systemd/system/tevla-metrics.service" && pass ||
    fail "the service does not run the installed program: $(grep -A2 ExecStart= "$prefix/lib/systemd/system/tevla-metrics.service")"
# A plain install grants nothing.
[ -z "$(getcap -r "$prefix" 2>/dev/null)" ] && pass || fail "a plain install granted: $(getcap -r "$prefix")"

# Who may run what. The user runs tevla-cli as nobody, outside dialout or
# in it (exec permission goes by the process's groups: no account needed).
as_nobody() {  # GROUPS COMMAND...: GROUPS "-" for none
    groups=--clear-groups
    [ "$1" = - ] || groups=--groups=$1
    shift
    setpriv --reuid=65534 --regid=65534 "$groups" --inh-caps=-all "$@"
}
remedy="only members of the dialout group may run $helper, which reads the lines: sudo adduser nobody dialout, then log in again"
caps_of() { getcap "$1" | sed 's/^[^ ]* //'; }
same() { if [ "$2" = "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi; }
if [ "$(id -u)" -ne 0 ]; then
    skipped="granting the capabilities: needs root"
else
    chmod 755 "$work"
    # An install of the older layout left capabilities on a front end.
    setcap cap_sys_rawio+ep "$prefix/bin/tevla-cli"
    out=$(cmake --install "$build" --prefix "$prefix" --component capabilities 2>&1) ||
        fail "cmake --install --component capabilities: $out"
    check_granted() {  # HOW
        same "$1: the helper's owner and mode" "root:dialout 750" "$(stat -c '%U:%G %a' "$helper")"
        same "$1: the helper's capabilities" "cap_dac_read_search,cap_sys_rawio,cap_sys_ptrace,cap_sys_admin=ep" \
            "$(caps_of "$helper")"
        same "$1: the front ends' capabilities" "" "$(getcap "$prefix/bin/tevla" "$prefix/bin/tevla-cli")"
    }
    check_granted "cmake --install --component capabilities"
    echo "$out" | grep -q "^$prefix/bin/tevla-cli: capabilities removed" && pass ||
        fail "the older install's capabilities not said to be removed: $out"
    for what in "--port ttyS0 --once --plain" "--list"; do
        # shellcheck disable=SC2086
        out=$(as_nobody - "$prefix/bin/tevla-cli" $what 2>&1)
        case "$out" in *"$remedy"*) pass ;; *) fail "outside dialout, $what: no remedy: $out" ;; esac
        # shellcheck disable=SC2086
        out=$(as_nobody dialout "$prefix/bin/tevla-cli" $what 2>&1)
        case "$out" in *"only members of"*) fail "in dialout, $what: $out" ;; *) pass ;; esac
    done
    out=$(as_nobody - "$prefix/bin/tevla-cli" --demo --once --plain --config /nonexistent/none.ini 2>&1) &&
        pass || fail "outside dialout, --demo: $out"
    case "$out" in *"dialout"*) fail "--demo spoke of dialout: $out" ;; *) pass ;; esac

    out=$(sh "$src/scripts/grant-capabilities" --remove "$prefix/bin" 2>&1) || fail "grant-capabilities --remove: $out"
    [ "$(stat -c '%U:%G %a' "$helper") $(caps_of "$helper")" = "root:root 755 " ] && pass ||
        fail "after --remove the helper is $(stat -c '%U:%G %a' "$helper") $(caps_of "$helper")"
    out=$(sh "$src/scripts/grant-capabilities" "$prefix/bin" 2>&1) || fail "grant-capabilities: $out"
    check_granted "grant-capabilities"
    out=$(sh "$src/scripts/grant-capabilities" "$work" 2>&1) && fail "grant-capabilities in a folder without TEVLA: $out"
    case "$out" in *"no tevla or tevla-cli in $work"*) pass ;; *) fail "grant-capabilities without TEVLA: $out" ;; esac
fi
cmake --build "$build" --target uninstall >/dev/null || fail "uninstall target"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] && pass || fail "left after uninstall: $left"
[ -f "$work/manifest.kept" ] && cp "$work/manifest.kept" "$build/install_manifest.txt"
[ -n "${made_capabilities_manifest:-}" ] && rm -f "$build/install_manifest_capabilities.txt"

# The Debian packages, built from a clean copy of the sources.
mkdir -p "$work/pkg/tevla"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp --parents -t "$work/pkg/tevla")
else
    tar -C "$src" --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$work/pkg/tevla" -xf -
fi
if (cd "$work/pkg/tevla" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b \
    >"$work/build.log" 2>&1); then
    pass
else
    fail "dpkg-buildpackage: $(tail -n 20 "$work/build.log")"
fi
deb=$(ls "$work"/pkg/tevla_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "no .deb"
else
    ls "$work"/pkg/tevla-dbgsym_*.deb >/dev/null 2>&1 && pass || fail "no debug-symbol package"
    lintian -i -I -E --pedantic "$work"/pkg/tevla_*.changes >"$build/lintian.txt" 2>&1
    bad=$(grep -E '^[EW]:' "$build/lintian.txt")
    [ -z "$bad" ] && pass || fail "lintian: $bad"
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in fonts-ipafont-gothic libcap2-bin libcap-ng0 libqt6widgets6 libseccomp2; do
        case "$depends" in *"$d"*) pass ;; *) fail "Depends lacks $d: $depends" ;; esac
    done
    contents=$(dpkg-deb -c "$deb")
    echo "$contents" | grep -q ' ./usr/bin/tevla$' && pass || fail "package lacks /usr/bin/tevla"
    echo "$contents" | grep -q ' ./usr/share/man/man1/tevla-cli.1.gz$' && pass || fail "man page not compressed"
    echo "$contents" | grep -q '^-rws\|^-r.s' && fail "a setuid file in the package" || pass
    file -L "$work/pkg/tevla/debian/tevla/usr/bin/tevla-cli" | grep -q ', stripped' && pass || fail "tevla-cli not stripped"
    cp "$deb" "$work/tevla.deb"
fi

if [ ! -f "$work/tevla.deb" ]; then
    :
elif [ "$(id -u)" -ne 0 ]; then
    skipped="the package install: needs root"
else
    # A throw-away system: /usr, /etc, /var and /tmp overlaid in a mount
    # namespace of our own, so that the host's packages are never touched.
    result=$(unshare --mount --propagation private sh -c '
        mkdir -p "$1/ov" && mount -t tmpfs tevla "$1/ov" || exit 1
        for d in usr etc var; do
            mkdir -p "$1/ov/$d.up" "$1/ov/$d.work" &&
                mount -t overlay overlay -o "lowerdir=/$d,upperdir=$1/ov/$d.up,workdir=$1/ov/$d.work" "/$d" ||
                exit 1
        done
        echo isolated
        sh "$2" "$1/tevla.deb" isolated' sh "$work" "$src/tests/package_round.sh" 2>&1)
    case "$result" in
        isolated*) where="a throw-away overlay of the system"; result=${result#isolated} ;;
        *) where="" ;;
    esac
    if [ -z "$where" ] && dpkg-query -W tevla >/dev/null 2>&1; then
        skipped="the package install: no overlay here, and a tevla package is installed"
    elif [ -z "$where" ]; then
        where="this system (no overlay here)"
        result=$(sh "$src/tests/package_round.sh" "$work/tevla.deb" 2>&1)
    fi
    if [ -n "$where" ]; then
        echo "package installed in $where"
        echo "$result" | grep '^installed size' || true
        bad=$(echo "$result" | grep -v '^ok$\|^installed size\|^$')
        [ -z "$bad" ] && pass || fail "package: $bad"
        echo "$result" | grep -q '^ok$' && pass || fail "package round did not finish: $result"
    fi
fi

echo "install: $passes passed, $failures failed"
[ "$failures" -eq 0 ] || exit 1
[ -z "$skipped" ] || { echo "SKIP $skipped"; exit 77; }

# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# What the QEMU tests share, sourced by each of them: Debian's kernel and its
# modules, the guest's initramfs, one boot under TCG and the guest's verdict.
# The test sets $work, a folder of its own, first.

# Sets $kernel to the newest Debian kernel in /boot.
find_kernel() {
    kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
    [ -n "$kernel" ] || { echo "FAIL no kernel in /boot (linux-image-amd64)"; exit 1; }
    [ -r "$kernel" ] || { echo "FAIL cannot read $kernel"; exit 1; }
}

# Sets $root to the guest's root folder: busybox, the lines helper as
# /bin/lines, tevla-cli and its privileged helper with the libraries they
# link, /bin/install-tevla, and INIT as /init.
guest_root() {  # TEVLA_CLI LINES_HELPER INIT
    root=$work/root
    mkdir -p "$root/bin"
    cp /bin/busybox "$root/bin/busybox"
    cp "$2" "$root/bin/lines"
    cp "$3" "$root/init"
    # tevla-cli finds tevla-lines by a path relative to its own folder,
    # which the build compiled into it (and put a copy there, as installed);
    # the guest installs both the same way.
    helper_path=$(LC_ALL=C grep -ao '\(\.\./\)\+[A-Za-z0-9._+/-]*/tevla/tevla-lines' "$1" | head -n 1)
    helper=$(dirname "$1")/$helper_path
    if [ -z "$helper_path" ] || [ ! -f "$helper" ]; then
        echo "FAIL no tevla-lines beside $1 (${helper_path:-none named})"
        exit 1
    fi
    cp "$1" "$root/tevla-cli"
    cp "$helper" "$root/tevla-lines"
    for lib in $( (ldd "$1" && ldd "$helper") | awk '/=>/ { print $3 } /^[ \t]*\// { print $1 }' | sort -u); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
    # As an install with its capabilities makes it (scripts/grant-capabilities):
    # the helper root:dialout 0750, then its file capabilities, since a chown
    # clears them. PREFIX must keep security extended attributes (a tmpfs).
    cat >"$root/bin/install-tevla" <<EOF
#!/bin/busybox sh
# install-tevla PREFIX [registers]: PREFIX/bin/tevla-cli, and its helper at
# PREFIX/bin/$helper_path, root:dialout (20) 0750 with the four file
# capabilities; with "registers" cap_sys_rawio and cap_dac_read_search alone.
set -e
mkdir -p "\$1/bin/$(dirname "$helper_path")"
cp /tevla-cli "\$1/bin/tevla-cli"
chmod 755 "\$1/bin/tevla-cli"
helper="\$1/bin/$helper_path"
cp /tevla-lines "\$helper"
chown 0:20 "\$helper"
chmod 0750 "\$helper"
if [ "\${2:-}" = registers ]; then lines --setcap-registers "\$helper"; else lines --setcap "\$helper"; fi
EOF
    chmod 755 "$root/bin/install-tevla"
}

# The kernel's modules NAME..., each after what it needs (modules.dep lists
# a module's dependencies nearest first), unpacked into $root/modules, with
# the order to load them in $root/modules/order.
guest_modules() {  # NAME...
    release=${kernel#/boot/vmlinuz-}
    modules=/lib/modules/$release
    [ -r "$modules/modules.dep" ] || { echo "FAIL no $modules/modules.dep"; exit 1; }
    order=$(awk -v wanted="$*" '
        function base(path) { sub(/.*\//, "", path); sub(/\.ko(\.[a-z]+)?$/, "", path); gsub(/-/, "_", path); return path }
        { sub(/:$/, "", $1); line[base($1)] = $0 }
        END {
            n = split(wanted, names, " ")
            for (i = 1; i <= n; ++i) {
                name = names[i]; gsub(/-/, "_", name)
                if (!(name in line)) { print "MISSING " name; continue }
                k = split(line[name], parts, " ")
                for (j = k; j >= 1; --j) {
                    path = parts[j]; sub(/:$/, "", path)
                    if (!(path in seen)) { seen[path] = 1; print path }
                }
            }
        }' "$modules/modules.dep")
    case "$order" in *MISSING*) echo "FAIL modules not in $modules: $(echo "$order" | grep MISSING)"; exit 1 ;; esac
    mkdir -p "$root/modules"
    : >"$root/modules/order"
    for path in $order; do
        name=$(basename "$path")
        case "$name" in
            *.ko) cp "$modules/$path" "$root/modules/$name" ;;
            *.ko.xz) xz -dc "$modules/$path" >"$root/modules/${name%.xz}"; name=${name%.xz} ;;
            *.ko.zst) zstd -qdc "$modules/$path" >"$root/modules/${name%.zst}"; name=${name%.zst} ;;
            *) echo "FAIL cannot load $path"; exit 1 ;;
        esac
        echo "$name" >>"$root/modules/order"
    done
    echo "modules: $(tr '\n' ' ' <"$root/modules/order")"
}

# Packs $root into the guest's initramfs, $work/initrd.cpio.
pack_initrd() {
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"
}

# Boots the guest once, at most 300 s, QEMU's own messages in
# $work/qemu-NAME.log; says how long it ran. The guest's console is the
# caller's to place (QEMU_ARGS), in $work/console-NAME.log for the verdict.
boot_guest() {  # NAME MEMORY_MB KERNEL_COMMAND_LINE QEMU_ARGS...
    name=$1
    memory=$2
    append=$3
    shift 3
    start=$(date +%s)
    timeout 300 qemu-system-x86_64 -accel tcg -m "$memory" -nodefaults -display none -no-reboot \
        -kernel "$kernel" -initrd "$work/initrd.cpio" -append "$append" "$@" \
        </dev/null >"$work/qemu-$name.log" 2>&1
    echo "qemu $name: $(($(date +%s) - start)) s"
}

# The guest's last word, "qemu-NAME: N passed, M failed", from its console:
# succeeds when it was said and nothing failed.
guest_verdict() {  # NAME
    summary=$(grep -a "^qemu-$1: " "$work/console-$1.log" | tr -d '\r')
    case "$summary" in
        *" 0 failed") echo "$summary" ;;
        "")
            echo "FAIL $1: the guest gave no result"
            tail -n 30 "$work/console-$1.log" "$work/qemu-$1.log"
            return 1
            ;;
        *) echo "$summary"; return 1 ;;
    esac
}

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
# /bin/lines, tevla-cli with the libraries it links, and INIT as /init.
guest_root() {  # TEVLA_CLI LINES_HELPER INIT
    root=$work/root
    mkdir -p "$root/bin"
    cp /bin/busybox "$root/bin/busybox"
    cp "$2" "$root/bin/lines"
    cp "$1" "$root/tevla-cli"
    cp "$3" "$root/init"
    for lib in $(ldd "$1" | awk '/=>/ { print $3 } /^[ \t]*\// { print $1 }'); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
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

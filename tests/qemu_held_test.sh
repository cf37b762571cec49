#!/bin/sh
# SPDX-License-Identifier: MIT
# Ports another program holds, against drivers nobody here wrote: QEMU's
# FTDI adapter (ftdi_sio, ttyUSB0) and a CDC-ACM port (cdc_acm, ttyACM0)
# whose other end is the kernel's own serial gadget (g_serial on dummy_hcd,
# ttyGS0), under Debian's kernel, with tevla-cli run by an unprivileged user
# holding only its file capabilities. usbmon watches every request that
# reaches the two devices. A third port, an FTDI adapter made by a
# FunctionFS gadget on a second dummy_hcd, stops answering for a while.
#   qemu_held_test.sh TEVLA_CLI LINES_HELPER HOLDER_HELPER FTDI_GADGET
set -u
cli=$1
lines=$2
holder=$3
gadget=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || { echo "FAIL no kernel in /boot (linux-image-amd64)"; exit 1; }
[ -r "$kernel" ] || { echo "FAIL cannot read $kernel"; exit 1; }
release=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$release
[ -r "$modules/modules.dep" ] || { echo "FAIL no $modules/modules.dep"; exit 1; }

root=$work/root
mkdir -p "$root/bin" "$root/modules"
cp /bin/busybox "$root/bin/busybox"
cp "$lines" "$root/bin/lines"
cp "$holder" "$root/bin/holder"
cp "$gadget" "$root/bin/ftdi_gadget"
cp "$cli" "$root/tevla-cli"
cp "$here/qemu/held_init" "$root/init"
for lib in $(ldd "$cli" | awk '/=>/ { print $3 } /^[ \t]*\// { print $1 }'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done

# The drivers, each after what it needs (modules.dep lists a module's
# dependencies nearest first). usb_f_acm is loaded before g_serial, which
# would otherwise ask for it through a modprobe the guest does not have.
wanted="xhci-pci usbmon ftdi_sio cdc-acm dummy_hcd usb_f_acm usb_f_serial g_serial usb_f_fs"
order=$(awk -v wanted="$wanted" '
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
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"

start=$(date +%s)
timeout 300 qemu-system-x86_64 -accel tcg -m 384 -nodefaults -display none -no-reboot \
    -kernel "$kernel" -initrd "$work/initrd.cpio" \
    -append "console=ttyS0 panic=-1 quiet" \
    -serial "file:$work/console.log" \
    -device qemu-xhci,id=xhci -chardev null,id=ftdi \
    -device usb-serial,bus=xhci.0,chardev=ftdi,always-plugged=on \
    </dev/null >"$work/qemu.log" 2>&1
echo "qemu held: $(($(date +%s) - start)) s"
grep -av '^\[' "$work/console.log" | tr -d '\r' | grep -v '^qemu-held: '
summary=$(grep -a "^qemu-held: " "$work/console.log" | tr -d '\r')
case "$summary" in
    *" 0 failed") echo "$summary" ;;
    "") echo "FAIL the guest gave no result"; tail -n 30 "$work/console.log" "$work/qemu.log"; exit 1 ;;
    *) echo "$summary"; exit 1 ;;
esac

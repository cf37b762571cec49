#!/bin/sh
# SPDX-License-Identifier: MIT
# The port readers against hardware nobody here wrote: QEMU's 16550A UARTs
# and the BIOS data area SeaBIOS fills, under Debian's kernel, with tevla-cli
# run by an unprivileged user holding only its file capabilities. A second
# boot is under kernel lockdown; a third has the kernel drive only COM1, so
# that the other UARTs are read through their registers.
#   qemu_test.sh TEVLA_CLI LINES_HELPER
set -u
cli=$1
lines=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || { echo "FAIL no kernel in /boot (linux-image-amd64)"; exit 1; }
[ -r "$kernel" ] || { echo "FAIL cannot read $kernel"; exit 1; }

root=$work/root
mkdir -p "$root/bin"
cp /bin/busybox "$root/bin/busybox"
cp "$lines" "$root/bin/lines"
cp "$cli" "$root/tevla-cli"
cp "$here/qemu/init" "$root/init"
for lib in $(ldd "$cli" | awk '/=>/ { print $3 } /^[ \t]*\// { print $1 }'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"

status=0
for mode in hw lockdown registers; do
    extra=""
    console=ttyS2
    serials="-serial null -serial null -serial file:$work/console-$mode.log"
    [ "$mode" = lockdown ] && extra="lockdown=integrity"
    if [ "$mode" = registers ]; then
        # Only the first UART is the kernel's: the console goes there.
        extra="pnpacpi=off 8250.nr_uarts=1"
        console=ttyS0
        serials="-serial file:$work/console-$mode.log -serial null -serial null"
    fi
    start=$(date +%s)
    # shellcheck disable=SC2086
    timeout 300 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -display none -no-reboot \
        -kernel "$kernel" -initrd "$work/initrd.cpio" \
        -append "console=$console panic=-1 quiet tevla_mode=$mode $extra" \
        $serials \
        -chardev null,id=card -device isa-serial,chardev=card,iobase=0x2d8,irq=5 \
        </dev/null >"$work/qemu-$mode.log" 2>&1
    echo "qemu $mode: $(($(date +%s) - start)) s"
    grep -v '^\[' "$work/console-$mode.log" | grep -E 'FAIL|BIOS COM table|serial ports|cannot open'
    summary=$(grep -a "^qemu-$mode: " "$work/console-$mode.log" | tr -d '\r')
    case "$summary" in
        *" 0 failed") echo "$summary" ;;
        "") echo "FAIL $mode: the guest gave no result"; tail -n 30 "$work/console-$mode.log" "$work/qemu-$mode.log"; status=1 ;;
        *) echo "$summary"; status=1 ;;
    esac
done
exit $status

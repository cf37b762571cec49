#!/bin/sh
# SPDX-License-Identifier: MIT
# The port readers against hardware nobody here wrote: QEMU's 16550A UARTs
# and the BIOS data area SeaBIOS fills, under Debian's kernel, with tevla-cli
# run by an unprivileged user of the dialout group, its helper holding the
# file capabilities (as installed, root:dialout 0750). A second
# boot is under kernel lockdown; a third has the kernel drive only COM1, so
# that the other UARTs are read through their registers, and the port
# worker refuses the addresses the kernel's ttyS0 claims.
#   qemu_test.sh TEVLA_CLI LINES_HELPER
set -u
cli=$1
lines=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=qemu/common.sh
. "$here/qemu/common.sh"
find_kernel
guest_root "$cli" "$lines" "$here/qemu/init"
pack_initrd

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
    # shellcheck disable=SC2086
    boot_guest "$mode" 256 "console=$console panic=-1 quiet tevla_mode=$mode $extra" $serials \
        -chardev null,id=card -device isa-serial,chardev=card,iobase=0x2d8,irq=5
    grep -v '^\[' "$work/console-$mode.log" | grep -E 'FAIL|BIOS COM table|serial ports|cannot open|^--open on'
    guest_verdict "$mode" || status=1
done
exit $status

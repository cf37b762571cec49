#!/bin/sh
# SPDX-License-Identifier: MIT
# Ports another program holds, against drivers nobody here wrote: QEMU's
# FTDI adapter (ftdi_sio, ttyUSB0) and a CDC-ACM port (cdc_acm, ttyACM0)
# whose other end is the kernel's own serial gadget (g_serial on dummy_hcd,
# ttyGS0), under Debian's kernel, with tevla-cli run by an unprivileged user
# of the dialout group, its helper holding the file capabilities. usbmon
# watches every request that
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

# shellcheck source=qemu/common.sh
. "$here/qemu/common.sh"
find_kernel
guest_root "$cli" "$lines" "$here/qemu/held_init"
cp "$holder" "$root/bin/holder"
cp "$gadget" "$root/bin/ftdi_gadget"
# usb_f_acm is loaded before g_serial, which would otherwise ask for it
# through a modprobe the guest does not have.
guest_modules xhci-pci usbmon ftdi_sio cdc-acm dummy_hcd usb_f_acm usb_f_serial g_serial usb_f_fs
pack_initrd

boot_guest held 384 "console=ttyS0 panic=-1 quiet" -serial "file:$work/console-held.log" \
    -device qemu-xhci,id=xhci -chardev null,id=ftdi \
    -device usb-serial,bus=xhci.0,chardev=ftdi,always-plugged=on
grep -av '^\[' "$work/console-held.log" | tr -d '\r' | grep -v '^qemu-held: '
guest_verdict held

#!/bin/sh
# SPDX-License-Identifier: MIT
# A port nobody holds, opened by tevla-cli on request (--open): an FT232R
# made by a FunctionFS gadget on dummy_hcd (ftdi_sio, ttyUSB0) whose status
# packets pulse CTS, DSR, RI and DCD, under Debian's kernel, with tevla-cli
# run by an unprivileged user of the dialout group holding only its file
# capabilities. usbmon watches every request that reaches the adapter; the
# gadget logs the time of each edge it sends, to be set beside the events.
#   qemu_open_test.sh TEVLA_CLI LINES_HELPER HOLDER_HELPER FTDI_GADGET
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
guest_root "$cli" "$lines" "$here/qemu/open_init"
cp "$holder" "$root/bin/holder"
cp "$gadget" "$root/bin/ftdi_gadget"
guest_modules usbmon ftdi_sio dummy_hcd usb_f_fs
pack_initrd

boot_guest open 384 "console=ttyS0 panic=-1 quiet" -serial "file:$work/console-open.log"
grep -av '^\[' "$work/console-open.log" | tr -d '\r' | grep -v '^qemu-open: '
guest_verdict open

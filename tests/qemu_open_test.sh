#!/bin/sh
# SPDX-License-Identifier: MIT
# A port nobody holds, opened by tevla-cli on request (--open): an FT232R
# made by a FunctionFS gadget on dummy_hcd (ftdi_sio, ttyUSB0) whose status
# packets pulse CTS, DSR, RI and DCD, under Debian's kernel, with tevla-cli
# run by an unprivileged user of the dialout group, its helper holding the file
# capabilities. usbmon watches every request that reaches the adapter; the
# gadget logs the time of each edge it sends, to be set beside the events.
# A second port is a CDC-ACM one (cdc_acm, ttyACM0) whose other end is the
# kernel's serial gadget (g_serial on a second dummy_hcd, ttyGS0): each
# opening of ttyGS0 is a pulse of DSR and DCD, stamped by the opener.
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
cp "$here/qemu/edge_report.sh" "$root/edge_report.sh"
# usb_f_acm is loaded before g_serial, which would otherwise ask for it
# through a modprobe the guest does not have.
guest_modules usbmon ftdi_sio cdc-acm dummy_hcd usb_f_fs usb_f_acm usb_f_serial g_serial
pack_initrd

boot_guest open 384 "console=ttyS0 panic=-1 quiet" -serial "file:$work/console-open.log"
grep -av '^\[' "$work/console-open.log" | tr -d '\r' | grep -v '^qemu-open: '
guest_verdict open

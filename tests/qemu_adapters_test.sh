#!/bin/sh
# SPDX-License-Identifier: MIT
# The USB-serial adapters most users own, against their own Linux drivers:
# a CH340 (ch341-uart), a CP2102 (cp210x) and a PL2303 TA (pl2303), each a
# FunctionFS gadget on a dummy_hcd of its own that speaks the chip's
# protocol, under Debian's kernel. Held by a program of another user and
# watched by a user whose tevla-cli is granted its capabilities; then
# opened by tevla-cli itself (--open); then a hung CP2102 beside a CH340.
#   qemu_adapters_test.sh TEVLA_CLI LINES_HELPER HOLDER_HELPER ADAPTER_GADGET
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
guest_root "$cli" "$lines" "$here/qemu/adapters_init"
cp "$holder" "$root/bin/holder"
cp "$gadget" "$root/bin/adapter_gadget"
cp "$here/qemu/edge_report.sh" "$root/edge_report.sh"
guest_modules ch341 cp210x pl2303 dummy_hcd usb_f_fs
pack_initrd

boot_guest adapters 384 "console=ttyS0 panic=-1 quiet" -serial "file:$work/console-adapters.log"
grep -av '^\[' "$work/console-adapters.log" | tr -d '\r' | grep -v '^qemu-adapters: '
guest_verdict adapters

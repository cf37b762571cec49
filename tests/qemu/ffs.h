// SPDX-License-Identifier: MIT
/* What the guest's user-space USB gadgets (FunctionFS, on dummy_hcd) share:
 * one vendor interface with the endpoints a chip has, written to ep0 with
 * its product string; the host's control requests read from ep0 one SETUP
 * at a time, and answered. FUNCTIONFS_ALL_CTRL_RECIP is set, so that the
 * vendor requests to the device (not only to the interface) reach ep0. */
#pragma once

#include <linux/usb/ch9.h>
#include <stddef.h>
#include <stdint.h>

struct ffs_endpoint {
    uint8_t address;     /* with USB_DIR_IN for an IN endpoint */
    uint8_t type;        /* USB_ENDPOINT_XFER_BULK or USB_ENDPOINT_XFER_INT */
    uint8_t interval_ms; /* an interrupt endpoint's polling interval */
};

/* Opens FOLDER/ep0 and writes the descriptors of one vendor interface with
 * the COUNT endpoints ENDPOINTS (full and high speed; FunctionFS names their
 * files ep1, ep2 ... in this order) and PRODUCT as its one string. The ep0
 * descriptor, or -1 with a message from PROGRAM. */
int ffs_begin(const char* program, const char* folder, const struct ffs_endpoint* endpoints,
              int count, const char* product);

/* Opens FOLDER/epN once the gadget is bound (the file appears then). */
int ffs_open_endpoint(const char* folder, int n);

/* The next control request, skipping FunctionFS's other events; 0, or -1
 * after a message from PROGRAM (the caller goes on). */
int ffs_next_setup(const char* program, int ep0, struct usb_ctrlrequest* setup);

/* Answers SETUP: an IN request with SIZE bytes of DATA, up to wLength, the
 * rest zeros; an OUT request by taking its data (into DATA, up to SIZE),
 * which acknowledges it. */
void ffs_answer(int ep0, const struct usb_ctrlrequest* setup, void* data, size_t size);

void ffs_sleep_ms(long ms);
int ffs_exists(const char* path);

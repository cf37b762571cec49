// SPDX-License-Identifier: MIT
#include "ffs.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* USB's byte order is little-endian, as the guest's: the descriptors are
 * written as they are. */
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian machine");

// With four endpoints the descriptors take 94 bytes: 12 of head, 8 of counts and 37 for each speed
// (9 + 4 * 7). Raising this means checking the 512-byte buffer in ffs_begin, as put does not check
// bounds.
enum { kMaxEndpoints = 4 };

// Returns the offset just past the copy, so that calls chain and the last offset is the total
// length.
static size_t put(unsigned char* out, size_t at, const void* what, size_t size) {
    memcpy(out + at, what, size);
    return at + size;
}

/* One speed's interface and endpoints. */
static size_t put_interface(unsigned char* out, size_t at, const struct ffs_endpoint* endpoints,
                            int count, int high_speed) {
    // The final 1 is iInterface, the index of the one string ffs_begin writes.
    const struct usb_interface_descriptor intf = {
        sizeof intf, USB_DT_INTERFACE, 0, 0, (uint8_t)count, 0xFF, 0xFF, 0xFF, 1};
    at = put(out, at, &intf, sizeof intf);
    for (int i = 0; i < count; ++i) {
        const int bulk = endpoints[i].type == USB_ENDPOINT_XFER_BULK;
        /* High speed counts an interrupt endpoint's interval in 2^(n-1)
         * microframes of 125 us. */
        uint8_t interval = endpoints[i].interval_ms;
        // The loop rounds up to the next power of two: 10 ms is 80 microframes, so interval
        // becomes 8 (128 microframes, 16 ms), while 1 ms gives exactly 4.
        if (high_speed && !bulk) {
            interval = 1;
            while ((1u << (interval - 1)) < endpoints[i].interval_ms * 8u) ++interval;
        }
        // The no_audio form is the 7-byte descriptor; the plain struct has two more fields, for
        // audio endpoints only.
        const struct usb_endpoint_descriptor_no_audio ep = {
            USB_DT_ENDPOINT_SIZE,
            USB_DT_ENDPOINT,
            endpoints[i].address,
            endpoints[i].type,
            (uint16_t)(bulk ? (high_speed ? 512 : 64) : 16),
            bulk ? 0 : interval,
        };
        at = put(out, at, &ep, sizeof ep);
    }
    return at;
}

int ffs_begin(const char* program, const char* folder, const struct ffs_endpoint* endpoints,
              int count, const char* product) {
    if (count > kMaxEndpoints) return -1;
    unsigned char descriptors[512];
    struct usb_functionfs_descs_head_v2 head = {
        .magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2,
        .flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP,
    };
    // Descriptors per speed, full speed first, the order of the two blocks below; the extra one is
    // the interface, so two endpoints give 3.
    const uint32_t counts[2] = {(uint32_t)count + 1, (uint32_t)count + 1};
    size_t at = put(descriptors, sizeof head, counts, sizeof counts);
    at = put_interface(descriptors, at, endpoints, count, 0);
    at = put_interface(descriptors, at, endpoints, count, 1);
    // The length covers the head too, and is known only now; hence the space left at the start and
    // filled last.
    head.length = (uint32_t)at;
    put(descriptors, 0, &head, sizeof head);

    unsigned char strings[128];
    const size_t name = strlen(product) + 1;
    struct usb_functionfs_strings_head strings_head = {
        .magic = FUNCTIONFS_STRINGS_MAGIC, .str_count = 1, .lang_count = 1};
    const uint16_t language = 0x0409;
    // The head and language take 18 bytes, which leaves 110 for the product with its terminating
    // NUL.
    if (sizeof strings_head + sizeof language + name > sizeof strings) return -1;
    size_t length = put(strings, sizeof strings_head, &language, sizeof language);
    length = put(strings, length, product, name);
    strings_head.length = (uint32_t)length;
    put(strings, 0, &strings_head, sizeof strings_head);

    char path[256];
    snprintf(path, sizeof path, "%s/ep0", folder);
    const int ep0 = open(path, O_RDWR);
    // FunctionFS expects the descriptors first and the strings second, each whole in one write. On
    // success the open ep0 passes to the caller.
    if (ep0 < 0 || write(ep0, descriptors, at) != (ssize_t)at ||
        write(ep0, strings, length) != (ssize_t)length) {
        fprintf(stderr, "%s: %s: %s\n", program, path, strerror(errno));
        return -1;
    }
    return ep0;
}

int ffs_open_endpoint(const char* folder, int n) {
    char path[256];
    snprintf(path, sizeof path, "%s/ep%d", folder, n);
    int fd;
    while ((fd = open(path, O_RDWR)) < 0) ffs_sleep_ms(50);
    return fd;
}

int ffs_next_setup(const char* program, int ep0, struct usb_ctrlrequest* setup) {
    for (;;) {
        struct usb_functionfs_event event;
        const ssize_t n = read(ep0, &event, sizeof event);
        if (n < 0 && errno == EINTR) continue;
        // A failed read lands here as well: -1 converted to size_t never equals the event's size.
        if (n != sizeof event) {
            fprintf(stderr, "%s: ep0: %s\n", program, n < 0 ? strerror(errno) : "short event");
            // Keeps a caller that simply calls again from spinning on a lasting error.
            ffs_sleep_ms(100);
            return -1;
        }
        if (event.type != FUNCTIONFS_SETUP) continue;
        *setup = event.u.setup;
        return 0;
    }
}

void ffs_answer(int ep0, const struct usb_ctrlrequest* setup, void* data, size_t size) {
    unsigned char buffer[4096];
    // wLength can reach 65535, so it is capped at the buffer's size.
    const size_t length = setup->wLength < sizeof buffer ? setup->wLength : sizeof buffer;
    if (setup->bRequestType & USB_DIR_IN) {
        // Clears what DATA does not fill, so no stale stack bytes reach the host.
        memset(buffer, 0, length);
        memcpy(buffer, data, size < length ? size : length);
        (void)!write(ep0, buffer, length);
    } else {
        // Done even when wLength is 0, since the read is what acknowledges the request; DATA may
        // be NULL here, but not for an IN request.
        const ssize_t got = read(ep0, buffer, length);
        if (got > 0 && data) memcpy(data, buffer, (size_t)got < size ? (size_t)got : size);
    }
}

void ffs_sleep_ms(long ms) {
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, NULL);
}

int ffs_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

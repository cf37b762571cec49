// SPDX-License-Identifier: MIT
/* An FT232R for the held-port test, as a user-space USB gadget (FunctionFS),
 * linked statically:
 *
 *   ftdi_gadget FFS_FOLDER HANG_FILE
 *
 * Writes the descriptors of one vendor interface with a bulk-in and a
 * bulk-out endpoint to FFS_FOLDER/ep0 (ftdi_sio binds to 0403:6001 with
 * bcdDevice 0x0600, set in configfs), prints "ready", then answers the
 * host's control requests: GET_MODEM_STATUS with the status it also sends
 * in every bulk-in packet (CTS, DSR and DCD on), zeros to every other
 * vendor request. While HANG_FILE exists it stops answering: it reads one
 * SETUP and leaves it unanswered, so that the host's request waits out its
 * timeout (ftdi_sio's TIOCMGET blocks about 5 s in the kernel), as a hung
 * adapter does; once the file is gone it answers again. */
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define FTDI_GET_MODEM_STATUS 5
/* Modem status: bit 0 always set on an FT232R; CTS 0x10, DSR 0x20, RI 0x40,
 * DCD 0x80. Line status: transmitter empty. */
#define MODEM_STATUS 0xB1
#define LINE_STATUS 0x60

/* USB's byte order is little-endian, as the guest's: the descriptors are
 * written as they are. */
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian machine");

struct endpoints {
    struct usb_interface_descriptor intf;
    struct usb_endpoint_descriptor_no_audio in, out;
} __attribute__((packed));

static const struct {
    struct usb_functionfs_descs_head_v2 header;
    __le32 fs_count, hs_count;
    struct endpoints fs, hs;
} __attribute__((packed)) descriptors = {
    .header =
        {
            .magic = (FUNCTIONFS_DESCRIPTORS_MAGIC_V2),
            .length = (sizeof descriptors),
            .flags = (FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP),
        },
    .fs_count = (3),
    .hs_count = (3),
    .fs =
        {
            .intf = {sizeof(struct usb_interface_descriptor), USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF,
                     0xFF, 1},
            .in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK,
                   (64), 0},
            .out = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK,
                    (64), 0},
        },
    .hs =
        {
            .intf = {sizeof(struct usb_interface_descriptor), USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF,
                     0xFF, 1},
            .in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK,
                   (512), 0},
            .out = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK,
                    (512), 0},
        },
};

static const struct {
    struct usb_functionfs_strings_head header;
    struct {
        __le16 code;
        const char name[sizeof "FT232R USB UART"];
    } __attribute__((packed)) lang0;
} __attribute__((packed)) strings = {
    .header =
        {
            .magic = (FUNCTIONFS_STRINGS_MAGIC),
            .length = (sizeof strings),
            .str_count = (1),
            .lang_count = (1),
        },
    .lang0 = {(0x0409), "FT232R USB UART"},
};

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, NULL);
}

static int exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ftdi_gadget FFS_FOLDER HANG_FILE\n");
        return 2;
    }
    char path[256];
    snprintf(path, sizeof path, "%s/ep0", argv[1]);
    const int ep0 = open(path, O_RDWR);
    if (ep0 < 0 || write(ep0, &descriptors, sizeof descriptors) != sizeof descriptors ||
        write(ep0, &strings, sizeof strings) != sizeof strings) {
        fprintf(stderr, "ftdi_gadget: %s: %s\n", path, strerror(errno));
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");

    /* The status packets: while the port is open the host reads them
     * continually; while it is closed, the write waits. */
    if (fork() == 0) {
        snprintf(path, sizeof path, "%s/ep1", argv[1]);
        int in = -1;
        while ((in = open(path, O_RDWR)) < 0) sleep_ms(50);
        const unsigned char packet[2] = {MODEM_STATUS, LINE_STATUS};
        for (;;) {
            if (write(in, packet, sizeof packet) < 0) sleep_ms(50);
            sleep_ms(16);
        }
    }

    unsigned char answer[4096];
    for (;;) {
        struct usb_functionfs_event event;
        const ssize_t n = read(ep0, &event, sizeof event);
        if (n < 0 && errno == EINTR) continue;
        if (n != sizeof event) {
            fprintf(stderr, "ftdi_gadget: ep0: %s\n", n < 0 ? strerror(errno) : "short event");
            sleep_ms(100);
            continue;
        }
        if (event.type != FUNCTIONFS_SETUP) continue;
        const struct usb_ctrlrequest* setup = &event.u.setup;
        const unsigned length = setup->wLength;
        if (exists(argv[2])) {
            /* Hung: the request is left unanswered until the file goes; the
             * host gives up on it meanwhile, and the late answer is refused. */
            printf("hung at request %u\n", setup->bRequest);
            while (exists(argv[2])) sleep_ms(50);
            printf("answering again\n");
        }
        if (setup->bRequestType & USB_DIR_IN) {
            const unsigned size = length < sizeof answer ? length : sizeof answer;
            memset(answer, 0, size);
            if (setup->bRequest == FTDI_GET_MODEM_STATUS && size >= 1) {
                answer[0] = MODEM_STATUS;
                if (size >= 2) answer[1] = LINE_STATUS;
            }
            (void)!write(ep0, answer, size);
        } else {
            (void)!read(ep0, answer, length < sizeof answer ? length : sizeof answer);
        }
    }
}

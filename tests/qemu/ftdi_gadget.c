// SPDX-License-Identifier: MIT
/* An FT232R for the QEMU guests, as a user-space USB gadget (FunctionFS),
 * linked statically:
 *
 *   ftdi_gadget FFS_FOLDER HANG_FILE [PULSE_FILE EDGE_LOG]
 *
 * Writes the descriptors of one vendor interface with a bulk-in and a
 * bulk-out endpoint to FFS_FOLDER/ep0 (ftdi_sio binds to 0403:6001 with
 * bcdDevice 0x0600, set in configfs), prints "ready", then answers the
 * host's control requests: GET_MODEM_STATUS with the modem status it last
 * sent in a bulk-in packet (at rest CTS, DSR and DCD on, RI off), zeros to
 * every other vendor request. While HANG_FILE exists it stops answering: it
 * reads one SETUP and leaves it unanswered, so that the host's request waits
 * out its timeout (ftdi_sio's TIOCMGET blocks about 5 s in the kernel), as a
 * hung adapter does; once the file is gone it answers again.
 *
 * A status packet goes out every 16 ms, as an FT232R's latency timer sends
 * them; the host reads them only while the tty is open (the write waits
 * meanwhile). Each time PULSE_FILE appears, the status packets make pulses:
 * on CTS, DSR, RI and DCD in turn, each line leaves its resting state for
 * 40 ms and, 300 ms later, for 5 ms, 300 ms between pulses (the process that
 * sends them runs at a real-time priority). Each edge is stamped once the
 * host has taken its packet, and the round's edges are appended to EDGE_LOG
 * when it is over:
 *
 *   edge LINE on|off width_us N realtime S.NNNNNN monotonic S.NNNNNN write_us N
 *
 * (LINE one of CTS DSR RI DCD; width_us the time since that line's previous
 * edge, 0 for the first; write_us how long the host took to read it). Then
 * "pulses done N" (N edges), and PULSE_FILE is removed. */
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ffs.h"
#include "guest.h"

#define FTDI_GET_MODEM_STATUS 5
/* Modem status: bit 0 always set on an FT232R; CTS 0x10, DSR 0x20, RI 0x40,
 * DCD 0x80. Line status: transmitter empty. */
#define MODEM_STATUS 0xB1
#define LINE_STATUS 0x60
#define PACKET_MS 16

static const struct ffs_endpoint kEndpoints[] = {
    {1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 0},
    {2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 0},
};

#define sleep_ms ffs_sleep_ms
#define exists ffs_exists

/* One edge of the pulses: when, which line, and its state. A pulse starts
 * at its time from the round's start; it ends its width after the host took
 * the packet that started it, so that a late start does not shorten it. */
struct edge {
    long long at_ns;
    int after_previous;
    unsigned char bit;
    int on;
};

static const struct {
    unsigned char bit;
    const char* name;
} kLines[] = {{0x10, "CTS"}, {0x20, "DSR"}, {0x40, "RI"}, {0x80, "DCD"}};
enum { kLineCount = sizeof kLines / sizeof kLines[0] };
static const long kWidthsMs[] = {40, 5};
enum { kPulsesPerLine = sizeof kWidthsMs / sizeof kWidthsMs[0] };
#define PULSE_GAP_MS 300

static const char* line_name(unsigned char bit) {
    for (int k = 0; k < kLineCount; ++k)
        if (kLines[k].bit == bit) return kLines[k].name;
    return "?";
}

/* The edges of one round of pulses, in time order: each line leaves its
 * resting state (MODEM_STATUS) and comes back. */
static int pulse_edges(struct edge* edges) {
    int n = 0;
    long long start = 0;
    for (int k = 0; k < kLineCount; ++k) {
        const int resting = (MODEM_STATUS & kLines[k].bit) != 0;
        for (int p = 0; p < kPulsesPerLine; ++p) {
            edges[n++] = (struct edge){start, 0, kLines[k].bit, !resting};
            edges[n++] = (struct edge){kWidthsMs[p] * 1000000ll, 1, kLines[k].bit, resting};
            start += PULSE_GAP_MS * 1000000ll;
        }
    }
    return n;
}

/* Sends STATUS in one bulk-in packet, waiting for the host to take it; the
 * status the control requests answer with is then this one. */
static int send_status(int in, unsigned char status, volatile unsigned char* sent) {
    const unsigned char packet[2] = {status, LINE_STATUS};
    if (write(in, packet, sizeof packet) != sizeof packet) return -1;
    *sent = status;
    return 0;
}

/* The bulk-in side, in a process of its own: status packets every 16 ms,
 * and a round of pulses each time PULSE_FILE appears. */
static void send_packets(const char* folder, const char* pulse_file, const char* edge_log,
                         volatile unsigned char* sent) {
    /* Ahead of every other process of the guest, so that an edge goes out
     * when it is due and is stamped as soon as the host has it. */
    const struct sched_param priority = {.sched_priority = 50};
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        fprintf(stderr, "ftdi_gadget: SCHED_FIFO: %s\n", strerror(errno));
    char path[256];
    snprintf(path, sizeof path, "%s/ep1", folder);
    int in = -1;
    while ((in = open(path, O_RDWR)) < 0) sleep_ms(50);
    unsigned char status = MODEM_STATUS;
    for (;;) {
        if (send_status(in, status, sent) < 0) sleep_ms(50);
        if (!pulse_file || !exists(pulse_file)) {
            sleep_ms(PACKET_MS);
            continue;
        }
        /* The log is written once the round is over: between the edges the
         * process does nothing that would keep the host's readers waiting. */
        static char log[4096];
        size_t logged = 0;
        struct edge edges[kLineCount * kPulsesPerLine * 2];
        const int count = pulse_edges(edges);
        long long last_edge[256] = {0};
        const long long start = guest_now_ns(CLOCK_MONOTONIC) + 100 * 1000000ll;
        long long next_packet = start, previous_edge = start;
        for (int e = 0; e < count;) {
            const long long edge_at =
                (edges[e].after_previous ? previous_edge : start) + edges[e].at_ns;
            if (next_packet < edge_at) {
                /* A packet of the status as it is, as the chip's timer sends. */
                guest_sleep_until_ns(next_packet);
                (void)send_status(in, status, sent);
                next_packet += PACKET_MS * 1000000ll;
                continue;
            }
            guest_sleep_until_ns(edge_at);
            status = (unsigned char)(edges[e].on ? status | edges[e].bit : status & ~edges[e].bit);
            const long long before = guest_now_ns(CLOCK_MONOTONIC);
            if (send_status(in, status, sent) < 0) {
                logged += (size_t)snprintf(log + logged, sizeof log - logged,
                                           "edge %s write failed: %s\n", line_name(edges[e].bit),
                                           strerror(errno));
            } else {
                const long long real = guest_now_ns(CLOCK_REALTIME),
                                mono = guest_now_ns(CLOCK_MONOTONIC);
                previous_edge = mono;
                const long long width =
                    last_edge[edges[e].bit] ? mono - last_edge[edges[e].bit] : 0;
                last_edge[edges[e].bit] = mono;
                logged += (size_t)snprintf(
                    log + logged, sizeof log - logged,
                    "edge %s %s width_us %lld realtime %lld.%06lld monotonic %lld.%06lld "
                    "write_us %lld\n",
                    line_name(edges[e].bit), edges[e].on ? "on" : "off", width / 1000,
                    real / 1000000000ll, real % 1000000000ll / 1000, mono / 1000000000ll,
                    mono % 1000000000ll / 1000, (mono - before) / 1000);
            }
            next_packet = guest_now_ns(CLOCK_MONOTONIC) + PACKET_MS * 1000000ll;
            ++e;
        }
        sleep_ms(100);
        FILE* out = fopen(edge_log, "a");
        if (!out || fprintf(out, "%spulses done %d\n", log, count) < 0 || fclose(out) != 0)
            fprintf(stderr, "ftdi_gadget: %s: %s\n", edge_log, strerror(errno));
        unlink(pulse_file);
    }
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: ftdi_gadget FFS_FOLDER HANG_FILE [PULSE_FILE EDGE_LOG]\n");
        return 2;
    }
    const char* pulse_file = argc == 5 ? argv[3] : NULL;
    const char* edge_log = argc == 5 ? argv[4] : NULL;
    const int ep0 = ffs_begin("ftdi_gadget", argv[1], kEndpoints, 2, "FT232R USB UART");
    if (ep0 < 0) return 2;
    /* The modem status last sent on bulk-in, shared with the process that
     * sends it. */
    volatile unsigned char* sent =
        mmap(NULL, 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sent == MAP_FAILED) {
        fprintf(stderr, "ftdi_gadget: mmap: %s\n", strerror(errno));
        return 2;
    }
    *sent = MODEM_STATUS;
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");

    if (fork() == 0) {
        send_packets(argv[1], pulse_file, edge_log, sent);
        _exit(1);
    }

    for (;;) {
        struct usb_ctrlrequest request;
        if (ffs_next_setup("ftdi_gadget", ep0, &request) != 0) continue;
        const struct usb_ctrlrequest* setup = &request;
        if (exists(argv[2])) {
            /* Hung: the request is left unanswered until the file goes; the
             * host gives up on it meanwhile, and the late answer is refused. */
            printf("hung at request %u\n", setup->bRequest);
            while (exists(argv[2])) sleep_ms(50);
            printf("answering again\n");
        }
        unsigned char status[2] = {0, 0};
        if ((setup->bRequestType & USB_DIR_IN) && setup->bRequest == FTDI_GET_MODEM_STATUS) {
            status[0] = *sent;
            status[1] = LINE_STATUS;
        }
        ffs_answer(ep0, setup, status, sizeof status);
    }
}

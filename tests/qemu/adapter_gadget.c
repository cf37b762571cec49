// SPDX-License-Identifier: MIT
/* The USB-serial adapters most users own, for the QEMU guests, as
 * user-space USB gadgets (FunctionFS on dummy_hcd), linked statically:
 *
 *   adapter_gadget ch341|cp210x|pl2303 FFS_FOLDER CONTROL_FOLDER
 *
 * Each answers its Linux driver as the chip does at probe, at open and while
 * open (configfs gives the VID:PID, and bcdDevice 0x0300 for a PL2303 TA):
 *
 *   ch341 (1a86:7523): vendor requests to the device: READ_VERSION (0x5f),
 *     READ_REG (0x95; 0x0706 is the modem status, active low), WRITE_REG
 *     (0x9a), SERIAL_INIT (0xa1), MODEM_CTRL (0xa4, DTR 0x20 and RTS 0x40
 *     active low); the status in 4-byte interrupt packets (byte 2, active
 *     low: CTS 0x01, DSR 0x02, RI 0x04, DCD 0x08).
 *   cp210x (10c4:ea60): interface requests; GET_MDMSTS (0x08) answers the
 *     gadget's lines (DTR 0x01, RTS 0x02 as SET_MHS 0x07 last set them; CTS
 *     0x10, DSR 0x20, RI 0x40, DCD 0x80); the part number (vendor 0xff,
 *     0x370b) is a CP2102's. No interrupt endpoint: the driver asks.
 *   pl2303 (067b:2303): vendor reads (0x01, one byte; 0x8080 answered, which
 *     makes a type TA) and writes, GET/SET_LINE_REQUEST (0x21/0x20),
 *     SET_CONTROL_REQUEST (0x22, DTR 0x01, RTS 0x02); the status in byte 8
 *     of 10-byte interrupt packets (DCD 0x01, DSR 0x02, RI 0x08, CTS 0x80).
 *
 * Every other IN request is answered with zeros, every OUT one taken. The
 * gadget prints "ready", then one line per control request it gets, as it
 * gets it ("request TYPE REQUEST VALUE INDEX LENGTH at S.NNNNNN", hex and
 * CLOCK_MONOTONIC). In CONTROL_FOLDER:
 *
 *   lines  the inputs at rest, words of cts dsr dcd ri ("-": none); read
 *          every 5 ms (write it whole: a new file renamed over it)
 *   pulse  "LINE WIDTH_MS [COUNT GAP_MS]", or "round" (CTS, DSR, RI and DCD
 *          in turn, each leaving its resting state for 40 ms and, 300 ms
 *          later, for 5 ms, 300 ms between pulses): the pulses are made
 *          once, each edge stamped as the host takes its packet (cp210x: as
 *          the line changes), appended to `edges` when they are over as
 *          "edge LINE on|off width_us N realtime S.NNNNNN monotonic S.NNNNNN"
 *          then "pulses done N", and the file removed
 *   hang   while it exists, the next control request (cp210x: the driver's
 *          GET_MDMSTS) is left unanswered ("hung at request R"), so that
 *          the host waits out its timeout, as on a hung chip
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "ffs.h"
#include "guest.h"

enum chip { kCh341, kCp210x, kPl2303 };

/* Between the process that answers ep0 and the one that moves the lines:
 * the inputs now (TIOCM bits) and the outputs the host last set. */
struct lines {
    volatile unsigned inputs;
    volatile unsigned outputs;
};

static const struct {
    const char* name;
    unsigned bit;
} kLines[] = {{"CTS", TIOCM_CTS}, {"DSR", TIOCM_DSR}, {"RI", TIOCM_RI}, {"DCD", TIOCM_CD}};
enum { kLineCount = sizeof kLines / sizeof kLines[0] };

static unsigned line_bit(const char* word) {
    for (int k = 0; k < kLineCount; ++k)
        if (strcasecmp(word, kLines[k].name) == 0 ||
            (strcasecmp(word, "cd") == 0 && kLines[k].bit == TIOCM_CD))
            return kLines[k].bit;
    return 0;
}

static const char* line_name(unsigned bit) {
    for (int k = 0; k < kLineCount; ++k)
        if (kLines[k].bit == bit) return kLines[k].name;
    return "?";
}

/* --- Each chip's status, as its packets and answers carry it ------------- */

static unsigned char ch341_status(unsigned inputs) { /* active low */
    return (unsigned char)~(((inputs & TIOCM_CTS) ? 0x01 : 0) | ((inputs & TIOCM_DSR) ? 0x02 : 0) |
                            ((inputs & TIOCM_RI) ? 0x04 : 0) | ((inputs & TIOCM_CD) ? 0x08 : 0));
}

static unsigned char pl2303_status(unsigned inputs) {
    return (unsigned char)(((inputs & TIOCM_CD) ? 0x01 : 0) | ((inputs & TIOCM_DSR) ? 0x02 : 0) |
                           ((inputs & TIOCM_RI) ? 0x08 : 0) | ((inputs & TIOCM_CTS) ? 0x80 : 0));
}

static unsigned char cp210x_status(unsigned inputs, unsigned outputs) {
    return (unsigned char)(((outputs & TIOCM_DTR) ? 0x01 : 0) | ((outputs & TIOCM_RTS) ? 0x02 : 0) |
                           ((inputs & TIOCM_CTS) ? 0x10 : 0) | ((inputs & TIOCM_DSR) ? 0x20 : 0) |
                           ((inputs & TIOCM_RI) ? 0x40 : 0) | ((inputs & TIOCM_CD) ? 0x80 : 0));
}

/* One interrupt packet of the status INPUTS; its size. */
static size_t status_packet(enum chip chip, unsigned inputs, unsigned char* packet) {
    if (chip == kCh341) {
        const unsigned char p[4] = {0xE4, 0x00, ch341_status(inputs), 0xEE};
        memcpy(packet, p, sizeof p);
        return sizeof p;
    }
    const unsigned char p[10] = {0xA1, 0x20, 0, 0, 0, 0, 0x02, 0, pl2303_status(inputs), 0};
    memcpy(packet, p, sizeof p);
    return sizeof p;
}

/* --- ep0 -------------------------------------------------------------------- */

static void answer_requests(enum chip chip, int ep0, const char* hang, struct lines* lines) {
    unsigned char line_coding[7] = {0x80, 0x25, 0, 0, 0, 0, 8}; /* 9600 8N1 */
    for (;;) {
        struct usb_ctrlrequest setup;
        if (ffs_next_setup("adapter_gadget", ep0, &setup) != 0) continue;
        const long long now = guest_now_ns(CLOCK_MONOTONIC);
        printf("request %02x %02x %04x %04x %04x at %lld.%06lld\n", setup.bRequestType,
               setup.bRequest, setup.wValue, setup.wIndex, setup.wLength, now / 1000000000ll,
               now % 1000000000ll / 1000);
        if (ffs_exists(hang)) {
            /* Hung: unanswered until the file goes; the host gives up on it
             * meanwhile (its later requests cancel this one in f_fs). */
            printf("hung at request %02x\n", setup.bRequest);
            while (ffs_exists(hang)) ffs_sleep_ms(50);
            printf("answering again\n");
        }
        unsigned char data[8] = {0};
        size_t size = 0;
        const int in = (setup.bRequestType & USB_DIR_IN) != 0;
        unsigned char out[16] = {0};
        switch (chip) {
            case kCh341:
                if (in && setup.bRequest == 0x5f) { /* READ_VERSION */
                    data[0] = 0x31;
                    size = 2;
                } else if (in && setup.bRequest == 0x95 && setup.wValue == 0x0706) {
                    data[0] = ch341_status(lines->inputs);
                    data[1] = 0xEE;
                    size = 2;
                } else if (!in && setup.bRequest == 0xa4) { /* MODEM_CTRL, active low */
                    lines->outputs = ((setup.wValue & 0x20) ? 0 : TIOCM_DTR) |
                                     ((setup.wValue & 0x40) ? 0 : TIOCM_RTS);
                }
                break;
            case kCp210x:
                if (in && setup.bRequest == 0x08) { /* GET_MDMSTS */
                    data[0] = cp210x_status(lines->inputs, lines->outputs);
                    size = 1;
                } else if (in && setup.bRequest == 0xff && setup.wValue == 0x370b) {
                    data[0] = 0x02; /* CP2102 */
                    size = 1;
                } else if (!in && setup.bRequest == 0x07) { /* SET_MHS: a mask, then the lines */
                    unsigned outputs = lines->outputs;
                    if (setup.wValue & 0x0100)
                        outputs = (outputs & ~TIOCM_DTR) | ((setup.wValue & 0x01) ? TIOCM_DTR : 0);
                    if (setup.wValue & 0x0200)
                        outputs = (outputs & ~TIOCM_RTS) | ((setup.wValue & 0x02) ? TIOCM_RTS : 0);
                    lines->outputs = outputs;
                }
                break;
            case kPl2303:
                if (in && setup.bRequest == 0x21) { /* GET_LINE_REQUEST */
                    memcpy(data, line_coding, sizeof line_coding);
                    size = sizeof line_coding;
                } else if (in && setup.bRequest == 0x01) { /* a vendor read: one byte */
                    size = 1;
                } else if (!in && setup.bRequest == 0x22) { /* SET_CONTROL_REQUEST */
                    lines->outputs = ((setup.wValue & 0x01) ? TIOCM_DTR : 0) |
                                     ((setup.wValue & 0x02) ? TIOCM_RTS : 0);
                }
                break;
        }
        ffs_answer(ep0, &setup, in ? (void*)data : (void*)out, in ? size : sizeof out);
        if (chip == kPl2303 && !in && setup.bRequest == 0x20 && setup.wLength == 7)
            memcpy(line_coding, out, sizeof line_coding);
    }
}

/* --- The lines ----------------------------------------------------------- */

/* A blocked write to the interrupt endpoint (nobody has the tty open, so the
 * host reads none) is cut short now and then, so that the status written is
 * never older than that and the control files are read meanwhile. */
static void interrupted(int signal) { (void)signal; }

struct mover {
    enum chip chip;
    int in;        /* the interrupt endpoint; -1 for cp210x */
    unsigned sent; /* the inputs of the last packet the host took */
    int pending;   /* the host has not taken the current status yet */
    struct lines* lines;
};

/* The status now, to the host: written once (interrupted: not taken). 0
 * when it was taken, or there is nothing to send. */
static int send_status(struct mover* m) {
    if (m->in < 0) return 0;
    const unsigned inputs = m->lines->inputs;
    if (inputs == m->sent && !m->pending) return 0;
    unsigned char packet[16];
    const size_t size = status_packet(m->chip, inputs, packet);
    if (write(m->in, packet, size) != (ssize_t)size) {
        m->pending = 1;
        return -1;
    }
    m->sent = inputs;
    m->pending = m->lines->inputs != inputs;
    return 0;
}

/* Changes the inputs to INPUTS and has the host take them: the time it took
 * them (cp210x: now, since it asks). -1 when the host took nothing in 2 s. */
static long long move_to(struct mover* m, unsigned inputs) {
    m->lines->inputs = inputs;
    m->pending = 1;
    const long long give_up = guest_now_ns(CLOCK_MONOTONIC) + 2000000000ll;
    while (send_status(m) != 0)
        if (guest_now_ns(CLOCK_MONOTONIC) > give_up) return -1;
    return guest_now_ns(CLOCK_MONOTONIC);
}

static unsigned read_lines(const char* path, unsigned otherwise) {
    FILE* in = fopen(path, "r");
    if (!in) return otherwise;
    unsigned inputs = 0;
    char word[16];
    while (fscanf(in, "%15s", word) == 1) inputs |= line_bit(word);
    fclose(in);
    return inputs;
}

/* The pulses a pulse file asks for: each edge's line, when it is due after
 * the last edge (or the round's start), and where it goes. */
struct edge {
    unsigned bit;
    long long after_ns;
    int from_start;
    int on;
};

static int pulse_edges(const char* path, unsigned resting, struct edge* edges, int room) {
    FILE* in = fopen(path, "r");
    if (!in) return 0;
    char word[16] = "";
    long width = 0, count = 1, gap = 0;
    const int fields = fscanf(in, "%15s %ld %ld %ld", word, &width, &count, &gap);
    fclose(in);
    int n = 0;
    if (strcmp(word, "round") == 0) {
        static const long widths[] = {40, 5};
        long long start = 0;
        for (int k = 0; k < kLineCount; ++k) {
            const int on = (resting & kLines[k].bit) == 0;
            for (int p = 0; p < 2 && n + 2 <= room; ++p) {
                edges[n++] = (struct edge){kLines[k].bit, start, 1, on};
                edges[n++] = (struct edge){kLines[k].bit, widths[p] * 1000000ll, 0, !on};
                start += 300 * 1000000ll;
            }
        }
        return n;
    }
    const unsigned bit = line_bit(word);
    if (fields < 2 || !bit) return 0;
    const int on = (resting & bit) == 0;
    for (long p = 0; p < count && n + 2 <= room; ++p) {
        edges[n++] = (struct edge){bit, p * gap * 1000000ll, 1, on};
        edges[n++] = (struct edge){bit, width * 1000000ll, 0, !on};
    }
    return n;
}

static void run_pulses(struct mover* m, const char* pulse, const char* edge_log, unsigned resting) {
    struct edge edges[64];
    const int count = pulse_edges(pulse, resting, edges, 64);
    static char log[8192];
    size_t logged = 0;
    long long last_edge[512] = {0};
    const long long start = guest_now_ns(CLOCK_MONOTONIC) + 100 * 1000000ll;
    long long previous = start;
    unsigned inputs = resting;
    for (int e = 0; e < count; ++e) {
        guest_sleep_until_ns((edges[e].from_start ? start : previous) + edges[e].after_ns);
        inputs = edges[e].on ? inputs | edges[e].bit : inputs & ~edges[e].bit;
        const long long taken = move_to(m, inputs);
        if (taken < 0) {
            logged += (size_t)snprintf(log + logged, sizeof log - logged,
                                       "edge %s not taken by the host\n", line_name(edges[e].bit));
            continue;
        }
        const long long real = guest_now_ns(CLOCK_REALTIME);
        previous = taken;
        const long long width = last_edge[edges[e].bit] ? taken - last_edge[edges[e].bit] : 0;
        last_edge[edges[e].bit] = taken;
        logged += (size_t)snprintf(
            log + logged, sizeof log - logged,
            "edge %s %s width_us %lld realtime %lld.%06lld monotonic %lld.%06lld\n",
            line_name(edges[e].bit), edges[e].on ? "on" : "off", width / 1000, real / 1000000000ll,
            real % 1000000000ll / 1000, taken / 1000000000ll, taken % 1000000000ll / 1000);
    }
    FILE* out = fopen(edge_log, "a");
    if (!out || fprintf(out, "%spulses done %d\n", log, count) < 0 || fclose(out) != 0)
        fprintf(stderr, "adapter_gadget: %s: %s\n", edge_log, strerror(errno));
    unlink(pulse);
}

static void move_lines(enum chip chip, const char* folder, const char* control,
                       struct lines* lines) {
    /* Ahead of every other process of the guest, so that an edge goes out
     * when it is due and is stamped as soon as the host has it. */
    const struct sched_param priority = {.sched_priority = 50};
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        fprintf(stderr, "adapter_gadget: SCHED_FIFO: %s\n", strerror(errno));
    struct sigaction cut = {0};
    cut.sa_handler = interrupted;
    sigaction(SIGALRM, &cut, NULL);
    const struct itimerval every = {{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &every, NULL);
    char lines_file[256], pulse[256], edge_log[256];
    snprintf(lines_file, sizeof lines_file, "%s/lines", control);
    snprintf(pulse, sizeof pulse, "%s/pulse", control);
    snprintf(edge_log, sizeof edge_log, "%s/edges", control);
    struct mover m = {chip, -1, lines->inputs, 1, lines};
    /* ch341: bulk in, bulk out, interrupt in; pl2303: interrupt in first. */
    if (chip == kCh341) m.in = ffs_open_endpoint(folder, 3);
    if (chip == kPl2303) m.in = ffs_open_endpoint(folder, 1);
    for (;;) {
        const unsigned resting = read_lines(lines_file, lines->inputs);
        if (resting != lines->inputs) {
            lines->inputs = resting;
            m.pending = 1;
        }
        if (ffs_exists(pulse)) run_pulses(&m, pulse, edge_log, resting);
        (void)send_status(&m);
        ffs_sleep_ms(5);
    }
}

int main(int argc, char** argv) {
    static const struct ffs_endpoint ch341[] = {{2 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 0},
                                                {2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 0},
                                                {1 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, 1}};
    static const struct ffs_endpoint cp210x[] = {{1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 0},
                                                 {1 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 0}};
    static const struct ffs_endpoint pl2303[] = {{1 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, 1},
                                                 {2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 0},
                                                 {3 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 0}};
    if (argc != 4) {
        fprintf(stderr, "usage: adapter_gadget ch341|cp210x|pl2303 FFS_FOLDER CONTROL_FOLDER\n");
        return 2;
    }
    enum chip chip;
    int ep0;
    if (strcmp(argv[1], "ch341") == 0) {
        chip = kCh341;
        ep0 = ffs_begin("adapter_gadget", argv[2], ch341, 3, "USB Serial");
    } else if (strcmp(argv[1], "cp210x") == 0) {
        chip = kCp210x;
        ep0 = ffs_begin("adapter_gadget", argv[2], cp210x, 2, "CP2102 USB to UART Bridge");
    } else if (strcmp(argv[1], "pl2303") == 0) {
        chip = kPl2303;
        ep0 = ffs_begin("adapter_gadget", argv[2], pl2303, 3, "USB-Serial Controller");
    } else {
        fprintf(stderr, "adapter_gadget: no chip '%s'\n", argv[1]);
        return 2;
    }
    if (ep0 < 0) return 2;
    struct lines* lines =
        mmap(NULL, sizeof *lines, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (lines == MAP_FAILED) {
        fprintf(stderr, "adapter_gadget: mmap: %s\n", strerror(errno));
        return 2;
    }
    char control[256];
    snprintf(control, sizeof control, "%s/lines", argv[3]);
    lines->inputs = read_lines(control, 0);
    lines->outputs = 0;
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");
    if (fork() == 0) {
        move_lines(chip, argv[2], argv[3], lines);
        _exit(1);
    }
    char hang[256];
    snprintf(hang, sizeof hang, "%s/hang", argv[3]);
    answer_requests(chip, ep0, hang, lines);
}

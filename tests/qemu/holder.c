// SPDX-License-Identifier: MIT
/* Helpers for the held-port test inside the QEMU guest, linked statically.
 *
 *   holder hold [--set BITS] [--read] [--then-uid N] DEVICE
 *       Holds DEVICE open as a terminal program would (O_RDWR|O_NOCTTY, raw,
 *       CLOCAL, HUPCL), drops DTR (or sets the output lines to exactly BITS:
 *       a comma list of dtr, rts, or "-" for none), prints
 *       "holding DEVICE pid P fd F tiocm 0xN", then every 10 ms checks that
 *       its output lines, termios and file flags are as it left them and
 *       prints every change. With --read it reads what arrives. With
 *       --then-uid it opens the port as it was started (root) and then
 *       becomes user N, as a daemon that drops its privileges does (the
 *       kernel then makes it not dumpable). On SIGTERM or
 *       SIGINT it prints the time it closes the port (the monotonic clock in
 *       microseconds, modulo 4096 s, as usbmon stamps its events), closes it,
 *       prints a summary and exits: 0 if nothing changed, 3 if something did.
 *   holder probe PID FD DEVICE [KEEP_MS]
 *       Borrows descriptor FD of process PID (pidfd_open, pidfd_getfd),
 *       checks that it is DEVICE, reads TIOCMGET and TIOCGICOUNT, closes it
 *       (after KEEP_MS, to show what a watcher that keeps it does) and
 *       prints "tiocm 0xN LINES cts N dsr N rng N dcd N rx N tx N".
 *   holder pulse DEVICE COUNT OPEN_MS GAP_MS [BYTES]
 *       Opens and closes DEVICE COUNT times, keeping it open OPEN_MS and
 *       closed GAP_MS, writing BYTES bytes at each opening (a gadget's tty:
 *       each opening raises DSR and DCD on the host's side).
 *   holder edges DEVICE GAP_MS OPEN_MS...
 *       The same pulses, timed: 100 ms from now, then GAP_MS after each
 *       close, opens DEVICE and closes it OPEN_MS later, one OPEN_MS after
 *       another, at a real-time priority; then prints each edge as the FTDI
 *       gadget logs its own, once for DSR and once for DCD (one opening
 *       changes both):
 *         edge LINE on|off width_us N realtime S.NNNNNN monotonic S.NNNNNN call_us N
 *       stamped when the open or close returned (call_us: how long it took;
 *       width_us: the time since the previous edge, 0 for the first), once
 *       the last edge is 200 ms old.
 *   holder setcap FILE CAPS
 *       Gives FILE the file capabilities CAPS, as setcap(8) writes them:
 *       "cap_sys_admin,cap_sys_ptrace+p" (+p or +ep).
 *   holder openers DEVICE
 *       Prints "PID FD FLAGS" (FLAGS in octal, as /proc/PID/fdinfo gives
 *       them) for every descriptor of DEVICE in any process.
 *   holder now
 *       Prints the monotonic clock as "holder hold" and usbmon do.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "guest.h"

static volatile sig_atomic_t g_stop;

static void on_signal(int sig) {
    (void)sig;
    g_stop = 1;
}

static int usage(void) {
    fprintf(stderr,
            "usage: holder hold [--set BITS] [--read] [--then-uid N] DEVICE\n"
            "       holder probe PID FD DEVICE [KEEP_MS]\n"
            "       holder pulse DEVICE COUNT OPEN_MS GAP_MS [BYTES]\n"
            "       holder edges DEVICE GAP_MS OPEN_MS...\n"
            "       holder setcap FILE CAPS\n"
            "       holder openers DEVICE\n"
            "       holder now\n");
    return 2;
}

/* usbmon's clock: CLOCK_MONOTONIC, seconds modulo 4096, in microseconds. */
static unsigned long long usbmon_now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long long)(t.tv_sec & 0xFFF) * 1000000ull +
           (unsigned long long)(t.tv_nsec / 1000);
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR && !g_stop) {
    }
}

static const char* line_names(int bits, char* out, size_t size) {
    static const struct {
        int bit;
        const char* name;
    } names[] = {{TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}, {TIOCM_CTS, "CTS"},
                 {TIOCM_DSR, "DSR"}, {TIOCM_CD, "CD"},   {TIOCM_RI, "RI"}};
    out[0] = '\0';
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (!(bits & names[i].bit)) continue;
        if (out[0]) strncat(out, "|", size - strlen(out) - 1);
        strncat(out, names[i].name, size - strlen(out) - 1);
    }
    if (!out[0]) snprintf(out, size, "-");
    return out;
}

static int same_termios(const struct termios* a, const struct termios* b) {
    return a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag && a->c_cflag == b->c_cflag &&
           a->c_lflag == b->c_lflag && !memcmp(a->c_cc, b->c_cc, sizeof a->c_cc) &&
           cfgetispeed(a) == cfgetispeed(b) && cfgetospeed(a) == cfgetospeed(b);
}

static int hold(int argc, char** argv) {
    int bits = -1, reading = 0, i = 0;
    long then_uid = -1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!strcmp(argv[i], "--set") && i + 1 < argc) {
            bits = guest_parse_lines("holder", argv[++i], TIOCM_DTR | TIOCM_RTS);
            if (bits < 0) return 2;
        } else if (!strcmp(argv[i], "--read"))
            reading = 1;
        else if (!strcmp(argv[i], "--then-uid") && i + 1 < argc)
            then_uid = strtol(argv[++i], NULL, 10);
        else
            return usage();
    }
    if (i + 1 != argc) return usage();
    const char* device = argv[i];
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    /* Opened without waiting for carrier, then blocking as a terminal
     * program's port usually is. */
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios set;
    if (fd < 0 || tcgetattr(fd, &set) != 0) {
        fprintf(stderr, "holder: %s: %s\n", device, strerror(errno));
        return 2;
    }
    cfmakeraw(&set);
    set.c_cflag |= CLOCAL | CREAD | HUPCL;
    set.c_cc[VMIN] = 0;
    set.c_cc[VTIME] = 0;
    cfsetspeed(&set, B9600);
    const int dtr = TIOCM_DTR;
    if (tcsetattr(fd, TCSANOW, &set) != 0 || fcntl(fd, F_SETFL, 0) != 0 ||
        (bits < 0 ? ioctl(fd, TIOCMBIC, &dtr) : ioctl(fd, TIOCMSET, &bits)) != 0) {
        fprintf(stderr, "holder: %s: %s\n", device, strerror(errno));
        return 2;
    }
    const int outputs = TIOCM_DTR | TIOCM_RTS;
    struct termios kept;
    int lines = 0;
    if (tcgetattr(fd, &kept) != 0 || ioctl(fd, TIOCMGET, &lines) != 0) {
        fprintf(stderr, "holder: %s: %s\n", device, strerror(errno));
        return 2;
    }
    if (then_uid >= 0 && (setgid((gid_t)then_uid) != 0 || setuid((uid_t)then_uid) != 0)) {
        fprintf(stderr, "holder: cannot become user %ld: %s\n", then_uid, strerror(errno));
        return 2;
    }
    int flags = fcntl(fd, F_GETFL);
    char names[64];
    printf("holding %s pid %d fd %d tiocm 0x%x %s\n", device, (int)getpid(), fd, lines,
           line_names(lines, names, sizeof names));

    long changes = 0, received = 0, checks = 0;
    while (!g_stop) {
        struct pollfd p = {fd, reading ? POLLIN : 0, 0};
        if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) received += n;
        }
        struct termios now_termios;
        int now_lines = 0;
        ++checks;
        if (ioctl(fd, TIOCMGET, &now_lines) != 0) {
            printf("changed: TIOCMGET failed: %s\n", strerror(errno));
            ++changes;
            sleep_ms(100);
            continue;
        }
        if ((now_lines & outputs) != (lines & outputs)) {
            char before[64];
            printf("changed: output lines %s -> %s\n",
                   line_names(lines & outputs, before, sizeof before),
                   line_names(now_lines & outputs, names, sizeof names));
            ++changes;
        }
        lines = now_lines;
        if (tcgetattr(fd, &now_termios) != 0 || !same_termios(&now_termios, &kept)) {
            printf("changed: termios\n");
            ++changes;
            kept = now_termios;
        }
        const int now_flags = fcntl(fd, F_GETFL);
        if (now_flags != flags) {
            printf("changed: file flags 0x%x -> 0x%x\n", flags, now_flags);
            ++changes;
            flags = now_flags;
        }
    }
    printf("closing %s at %llu\n", device, usbmon_now());
    close(fd);
    printf("held %s: %ld checks, %ld changes, %ld bytes read\n", device, checks, changes, received);
    return changes ? 3 : 0;
}

static int probe(int argc, char** argv) {
    if (argc != 3 && argc != 4) return usage();
    const pid_t pid = (pid_t)strtol(argv[0], NULL, 10);
    const int target = (int)strtol(argv[1], NULL, 10);
    struct stat expected, got;
    if (stat(argv[2], &expected) != 0) {
        fprintf(stderr, "holder: %s: %s\n", argv[2], strerror(errno));
        return 2;
    }
    const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        fprintf(stderr, "holder: pidfd_open %d: %s\n", (int)pid, strerror(errno));
        return 2;
    }
    const int fd = (int)syscall(SYS_pidfd_getfd, pidfd, target, 0);
    close(pidfd);
    if (fd < 0) {
        fprintf(stderr, "holder: pidfd_getfd %d %d: %s\n", (int)pid, target, strerror(errno));
        return 2;
    }
    if (fstat(fd, &got) != 0 || !S_ISCHR(got.st_mode) || got.st_rdev != expected.st_rdev) {
        fprintf(stderr, "holder: descriptor %d of %d is not %s\n", target, (int)pid, argv[2]);
        close(fd);
        return 2;
    }
    int lines = 0;
    struct serial_icounter_struct counts;
    memset(&counts, 0, sizeof counts);
    const int lines_ok = ioctl(fd, TIOCMGET, &lines) == 0;
    const int lines_error = errno;
    const int counted = ioctl(fd, TIOCGICOUNT, &counts) == 0;
    if (argc == 4) sleep_ms(strtol(argv[3], NULL, 10));
    close(fd);
    if (!lines_ok) {
        fprintf(stderr, "holder: TIOCMGET: %s\n", strerror(lines_error));
        return 2;
    }
    char names[64];
    printf("tiocm 0x%x %s", lines, line_names(lines, names, sizeof names));
    if (counted)
        printf(" cts %d dsr %d rng %d dcd %d rx %d tx %d\n", counts.cts, counts.dsr, counts.rng,
               counts.dcd, counts.rx, counts.tx);
    else
        printf(" no counters\n");
    return 0;
}

static int pulse(int argc, char** argv) {
    if (argc != 4 && argc != 5) return usage();
    const long count = strtol(argv[1], NULL, 10), open_ms = strtol(argv[2], NULL, 10),
               gap_ms = strtol(argv[3], NULL, 10),
               bytes = argc == 5 ? strtol(argv[4], NULL, 10) : 0;
    for (long k = 0; k < count; ++k) {
        const int fd = open(argv[0], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            fprintf(stderr, "holder: %s: %s\n", argv[0], strerror(errno));
            return 2;
        }
        for (long b = 0; b < bytes; ++b) {
            const char c = (char)('a' + b % 26);
            if (write(fd, &c, 1) != 1) {
                fprintf(stderr, "holder: write %s: %s\n", argv[0], strerror(errno));
                return 2;
            }
        }
        sleep_ms(open_ms);
        close(fd);
        if (k + 1 < count) sleep_ms(gap_ms);
    }
    return 0;
}

/* The edges are kept until the pulses are over: between them the process
 * does nothing but open, close and read the clocks. */
static int edges(int argc, char** argv) {
    enum { kMaxEdges = 64 };
    if (argc < 3 || 2 * (argc - 2) > kMaxEdges) return usage();
    const long long gap_ns = strtol(argv[1], NULL, 10) * 1000000ll;
    struct {
        long long real, mono, call;
    } stamps[kMaxEdges];
    int n = 0;
    const struct sched_param priority = {.sched_priority = 50};
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        fprintf(stderr, "holder: SCHED_FIFO: %s\n", strerror(errno));
    long long next = guest_now_ns(CLOCK_MONOTONIC) + 100 * 1000000ll;
    for (int k = 2; k < argc; ++k) {
        guest_sleep_until_ns(next);
        long long before = guest_now_ns(CLOCK_MONOTONIC);
        const int fd = open(argv[0], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            fprintf(stderr, "holder: %s: %s\n", argv[0], strerror(errno));
            return 2;
        }
        stamps[n].real = guest_now_ns(CLOCK_REALTIME);
        stamps[n].mono = guest_now_ns(CLOCK_MONOTONIC);
        stamps[n].call = stamps[n].mono - before;
        ++n;
        guest_sleep_until_ns(stamps[n - 1].mono + strtol(argv[k], NULL, 10) * 1000000ll);
        before = guest_now_ns(CLOCK_MONOTONIC);
        close(fd);
        stamps[n].real = guest_now_ns(CLOCK_REALTIME);
        stamps[n].mono = guest_now_ns(CLOCK_MONOTONIC);
        stamps[n].call = stamps[n].mono - before;
        next = stamps[n].mono + gap_ns;
        ++n;
    }
    /* Out of the way of the host's readers of the last edge before the
     * log is printed and the process exits (under emulation, that took
     * the guest's one processor for about 5 ms at this priority). */
    const struct sched_param normal = {.sched_priority = 0};
    sched_setscheduler(0, SCHED_OTHER, &normal);
    sleep_ms(200);
    static const char* const kLines[] = {"DSR", "DCD"};
    for (int line = 0; line < 2; ++line) {
        for (int e = 0; e < n; ++e) {
            const long long width = e ? stamps[e].mono - stamps[e - 1].mono : 0;
            printf(
                "edge %s %s width_us %lld realtime %lld.%06lld monotonic %lld.%06lld call_us "
                "%lld\n",
                kLines[line], e % 2 ? "off" : "on", width / 1000, stamps[e].real / 1000000000ll,
                stamps[e].real % 1000000000ll / 1000, stamps[e].mono / 1000000000ll,
                stamps[e].mono % 1000000000ll / 1000, stamps[e].call / 1000);
        }
    }
    return 0;
}

/* Each descriptor's link is followed with stat, which opens nothing. */
static int openers(const char* device) {
    struct stat expected;
    if (stat(device, &expected) != 0 || !S_ISCHR(expected.st_mode)) {
        fprintf(stderr, "holder: %s: not a device\n", device);
        return 2;
    }
    DIR* processes = opendir("/proc");
    if (!processes) return 2;
    for (struct dirent* p; (p = readdir(processes));) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/fd", p->d_name);
        DIR* fds = opendir(path);
        if (!fds) continue;
        for (struct dirent* f; (f = readdir(fds));) {
            if (f->d_name[0] == '.') continue;
            char link[600];
            struct stat st;
            snprintf(link, sizeof link, "/proc/%s/fd/%s", p->d_name, f->d_name);
            if (stat(link, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != expected.st_rdev)
                continue;
            char info[600], line[128];
            unsigned long flags = 0;
            snprintf(info, sizeof info, "/proc/%s/fdinfo/%s", p->d_name, f->d_name);
            FILE* in = fopen(info, "r");
            while (in && fgets(line, sizeof line, in))
                if (sscanf(line, "flags: %lo", &flags) == 1) break;
            if (in) fclose(in);
            printf("%s %s %lo\n", p->d_name, f->d_name, flags);
        }
        closedir(fds);
    }
    closedir(processes);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* command = argv[1];
    if (!strcmp(command, "hold")) return hold(argc - 2, argv + 2);
    if (!strcmp(command, "probe")) return probe(argc - 2, argv + 2);
    if (!strcmp(command, "pulse")) return pulse(argc - 2, argv + 2);
    if (!strcmp(command, "edges")) return edges(argc - 2, argv + 2);
    if (!strcmp(command, "setcap") && argc == 4) return guest_set_caps("holder", argv[2], argv[3]);
    if (!strcmp(command, "openers") && argc == 3) return openers(argv[2]);
    if (!strcmp(command, "now") && argc == 2) {
        printf("%llu\n", usbmon_now());
        return 0;
    }
    return usage();
}

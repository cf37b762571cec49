// SPDX-License-Identifier: MIT
/* A helper for the hardware test inside the QEMU guest, linked statically.
 *
 *   lines [--uid N [--group G]] [DEVICE BITS]... -- COMMAND [ARG]...
 *       Sets the modem control lines of each serial DEVICE to exactly BITS (a
 *       comma list of dtr, rts, out1, out2, loop, or "-" for none), keeps the
 *       devices open while COMMAND runs (as user N when given, a member of
 *       group G too, as of a dialout group), and exits with its status (128+N
 *       when signal N ended it, as a shell says).
 *       Afterwards checks that each device's output lines are still exactly
 *       BITS (exit status 3 and a message if not): a monitor must not touch
 *       them.
 *   lines --setcap FILE
 *       Gives FILE the file capabilities cap_sys_rawio,cap_dac_read_search,
 *       cap_sys_admin,cap_sys_ptrace+ep.
 *   lines --setcap-registers FILE
 *       Only cap_sys_rawio,cap_dac_read_search+ep: the registers, no kernel report.
 *   lines --register ADDRESS
 *       Prints the byte at I/O port ADDRESS (hex, as 0x2FC) as 0xNN, read
 *       through /dev/port, opening no tty: a UART's MCR as it really is.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "guest.h"

/* The file capabilities of a helper (tevla-lines) whose workers read the
 * kernel's report too, and of one that reads only the registers. */
static const char kAllCaps[] = "cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep";
static const char kRegisterCaps[] = "cap_sys_rawio,cap_dac_read_search+ep";

static int print_register(const char* text) {
    char* end = NULL;
    const long address = strtol(text, &end, 16);
    if (!*text || *end || address < 0 || address > 0xFFFF) {
        fprintf(stderr, "lines: not an I/O port: %s\n", text);
        return 2;
    }
    const int fd = open("/dev/port", O_RDONLY | O_CLOEXEC);
    unsigned char value = 0;
    if (fd < 0 || pread(fd, &value, 1, address) != 1) {
        fprintf(stderr, "lines: /dev/port at 0x%lX: %s\n", address, strerror(errno));
        return 2;
    }
    close(fd);
    printf("0x%02X\n", value);
    return 0;
}

int main(int argc, char** argv) {
    int i = 1;
    long uid = -1;
    if (argc == 3 && !strcmp(argv[1], "--setcap"))
        return guest_set_caps("lines", argv[2], kAllCaps);
    if (argc == 3 && !strcmp(argv[1], "--setcap-registers"))
        return guest_set_caps("lines", argv[2], kRegisterCaps);
    if (argc == 3 && !strcmp(argv[1], "--register")) return print_register(argv[2]);
    long group = -1;
    const int outputs = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
    int fds[16], set[16], n = 0;
    if (i + 1 < argc && !strcmp(argv[i], "--uid")) {
        uid = strtol(argv[i + 1], NULL, 10);
        i += 2;
        if (i + 1 < argc && !strcmp(argv[i], "--group")) {
            group = strtol(argv[i + 1], NULL, 10);
            i += 2;
        }
    }
    for (; i + 1 < argc && strcmp(argv[i], "--"); i += 2) {
        int fd = open(argv[i], O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios t;
        if (fd < 0 || tcgetattr(fd, &t) != 0) {
            fprintf(stderr, "lines: %s: %s\n", argv[i], strerror(errno));
            return 2;
        }
        t.c_cflag &= ~HUPCL;
        t.c_cflag |= CLOCAL;
        const int bits = guest_parse_lines("lines", argv[i + 1], outputs);
        if (bits < 0) return 2;
        if (tcsetattr(fd, TCSANOW, &t) != 0 || ioctl(fd, TIOCMSET, &bits) != 0) {
            fprintf(stderr, "lines: %s: %s\n", argv[i], strerror(errno));
            return 2;
        }
        if (n < 16) {
            fds[n] = fd;
            set[n++] = bits;
        }
    }
    if (i >= argc || strcmp(argv[i], "--") || i + 1 >= argc) {
        fprintf(stderr,
                "usage: lines [--uid N [--group G]] [DEVICE BITS]... -- COMMAND "
                "[ARG]...\n");
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        const gid_t member = (gid_t)group;
        if (group >= 0 && setgroups(1, &member) != 0) {
            fprintf(stderr, "lines: group %ld: %s\n", group, strerror(errno));
            _exit(127);
        }
        if (uid >= 0 && (setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) {
            _exit(127);
        }
        execv(argv[i + 1], argv + i + 1);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    for (int k = 0; k < n; ++k) {
        int now = 0;
        if (ioctl(fds[k], TIOCMGET, &now) != 0 || (now & outputs) != (set[k] & outputs)) {
            fprintf(stderr, "lines: the output lines changed from 0x%x to 0x%x\n", set[k] & outputs,
                    now & outputs);
            return 3;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

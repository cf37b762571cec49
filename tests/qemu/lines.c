// SPDX-License-Identifier: MIT
/* A helper for the hardware test inside the QEMU guest, linked statically.
 *
 *   lines [--uid N [--ambient]] [DEVICE BITS]... -- COMMAND [ARG]...
 *       Sets the modem control lines of each serial DEVICE to exactly BITS (a
 *       comma list of dtr, rts, out1, out2, loop, or "-" for none), keeps the
 *       devices open while COMMAND runs (as user N when given), and exits
 *       with its status.
 *       Afterwards checks that each device's output lines are still exactly
 *       BITS (exit status 3 and a message if not): a monitor must not touch
 *       them.
 *   lines --setcap FILE
 *       Gives FILE the file capabilities cap_sys_rawio,cap_dac_read_search,
 *       cap_sys_admin,cap_sys_ptrace+ep.
 *   lines --setcap-registers FILE
 *       Only cap_sys_rawio,cap_dac_read_search+ep: the registers, no kernel report.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

/* The 8250 driver's extra modem-control bits (asm-generic/termios.h). */
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#endif

static int parse_bits(const char* text) {
    int bits = 0;
    char copy[128];
    snprintf(copy, sizeof copy, "%s", text);
    for (char* word = strtok(copy, ","); word; word = strtok(NULL, ",")) {
        if (!strcmp(word, "dtr"))
            bits |= TIOCM_DTR;
        else if (!strcmp(word, "rts"))
            bits |= TIOCM_RTS;
        else if (!strcmp(word, "out1"))
            bits |= TIOCM_OUT1;
        else if (!strcmp(word, "out2"))
            bits |= TIOCM_OUT2;
        else if (!strcmp(word, "loop"))
            bits |= TIOCM_LOOP;
        else if (strcmp(word, "-")) {
            fprintf(stderr, "lines: unknown line '%s'\n", word);
            exit(2);
        }
    }
    return bits;
}

static int set_caps(const char* file, int with_admin) {
    struct vfs_cap_data data;
    memset(&data, 0, sizeof data);
    data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    data.data[0].permitted = (1u << CAP_SYS_RAWIO) | (1u << CAP_DAC_READ_SEARCH) |
                             (with_admin ? (1u << CAP_SYS_ADMIN) | (1u << CAP_SYS_PTRACE) : 0u);
    if (setxattr(file, "security.capability", &data, XATTR_CAPS_SZ_2, 0) != 0) {
        fprintf(stderr, "lines: setcap %s: %s\n", file, strerror(errno));
        return 1;
    }
    return 0;
}

/* As systemd starts a service with AmbientCapabilities= under a user of its
 * own: user `uid` keeps CAP_SYS_RAWIO, CAP_DAC_READ_SEARCH, CAP_SYS_ADMIN and
 * CAP_SYS_PTRACE across the exec of a program that has no file
 * capabilities, with NO_NEW_PRIVS set. */
static int become_with_ambient(long uid) {
    const int caps[] = {CAP_SYS_RAWIO, CAP_DAC_READ_SEARCH, CAP_SYS_ADMIN, CAP_SYS_PTRACE};
    unsigned mask = 0;
    for (unsigned k = 0; k < sizeof caps / sizeof caps[0]; ++k) mask |= 1u << caps[k];
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgid((gid_t)uid) != 0 ||
        setuid((uid_t)uid) != 0) {
        return -1;
    }
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    memset(data, 0, sizeof data);
    data[0].effective = data[0].permitted = data[0].inheritable = mask;
    if (syscall(SYS_capset, &header, data) != 0) return -1;
    for (unsigned k = 0; k < sizeof caps / sizeof caps[0]; ++k) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, caps[k], 0, 0) != 0) return -1;
    }
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

int main(int argc, char** argv) {
    int i = 1;
    long uid = -1;
    int ambient = 0;
    if (argc == 3 && !strcmp(argv[1], "--setcap")) return set_caps(argv[2], 1);
    if (argc == 3 && !strcmp(argv[1], "--setcap-registers")) return set_caps(argv[2], 0);
    int fds[16], set[16], n = 0;
    if (i + 1 < argc && !strcmp(argv[i], "--uid")) {
        uid = strtol(argv[i + 1], NULL, 10);
        i += 2;
        if (i < argc && !strcmp(argv[i], "--ambient")) {
            ambient = 1;
            ++i;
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
        int bits = parse_bits(argv[i + 1]);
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
                "usage: lines [--uid N [--ambient]] [DEVICE BITS]... -- COMMAND [ARG]...\n");
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        if (ambient) {
            if (become_with_ambient(uid) != 0) {
                fprintf(stderr, "lines: ambient capabilities as %ld: %s\n", uid, strerror(errno));
                _exit(127);
            }
        } else if (uid >= 0 && (setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) {
            _exit(127);
        }
        execv(argv[i + 1], argv + i + 1);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const int outputs = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
    for (int k = 0; k < n; ++k) {
        int now = 0;
        if (ioctl(fds[k], TIOCMGET, &now) != 0 || (now & outputs) != (set[k] & outputs)) {
            fprintf(stderr, "lines: the output lines changed from 0x%x to 0x%x\n", set[k] & outputs,
                    now & outputs);
            return 3;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

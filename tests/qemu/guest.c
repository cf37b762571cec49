// SPDX-License-Identifier: MIT
#include "guest.h"

#include <errno.h>
#include <linux/capability.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

// Turns the helpers' text arguments into kernel bits and gives them nanosecond clocks. Both
// parsers split a local copy with strtok, which writes into its input and keeps its position in
// static state, so they must not be nested or run in parallel threads. Each looks words up in a
// small table and gives up at the first unknown one, before anything has been applied. The two
// clock functions share one unit, so a time read on CLOCK_MONOTONIC plus an offset can be slept
// until.
int guest_parse_lines(const char* program, const char* text, int allowed) {
    static const struct {
        const char* name;
        int bit;
    } known[] = {{"dtr", TIOCM_DTR},
                 {"rts", TIOCM_RTS},
                 {"out1", TIOCM_OUT1},
                 {"out2", TIOCM_OUT2},
                 {"loop", TIOCM_LOOP}};
    int bits = 0;
    char copy[128];
    snprintf(copy, sizeof copy, "%s", text);
    for (char* word = strtok(copy, ","); word; word = strtok(NULL, ",")) {
        if (!strcmp(word, "-")) continue;
        size_t i = 0;
        while (i < sizeof known / sizeof known[0] && strcmp(known[i].name, word)) ++i;
        // The index test comes first, as known[i] is past the table when no name matched. A known
        // word outside ALLOWED is refused as well: with only DTR and RTS allowed, "loop" fails.
        if (i == sizeof known / sizeof known[0] || !(known[i].bit & allowed)) {
            fprintf(stderr, "%s: unknown line '%s'\n", program, word);
            return -1;
        }
        bits |= known[i].bit;
    }
    return bits;
}

int guest_set_caps(const char* program, const char* file, const char* caps) {
    static const struct {
        const char* name;
        int number;
    } known[] = {{"cap_sys_admin", CAP_SYS_ADMIN},
                 {"cap_sys_ptrace", CAP_SYS_PTRACE},
                 {"cap_dac_read_search", CAP_DAC_READ_SEARCH},
                 {"cap_sys_rawio", CAP_SYS_RAWIO}};
    char copy[256];
    snprintf(copy, sizeof copy, "%s", caps);
    char* flags = strchr(copy, '+');
    if (!flags || (strcmp(flags, "+p") && strcmp(flags, "+ep") && strcmp(flags, "+pe"))) {
        fprintf(stderr, "%s: capabilities '%s' need +p or +ep\n", program, caps);
        return 2;
    }
    *flags++ = '\0';
    struct vfs_cap_data data;
    memset(&data, 0, sizeof data);
    // The effective flag is a single bit for the whole file, so +ep applies to every capability in
    // the list.
    data.magic_etc = VFS_CAP_REVISION_2 | (strchr(flags, 'e') ? VFS_CAP_FLAGS_EFFECTIVE : 0);
    for (char* word = strtok(copy, ","); word; word = strtok(NULL, ",")) {
        size_t i = 0;
        while (i < sizeof known / sizeof known[0] && strcmp(known[i].name, word)) ++i;
        if (i == sizeof known / sizeof known[0]) {
            fprintf(stderr, "%s: unknown capability '%s'\n", program, word);
            return 2;
        }
        // The permitted set is split into 32-bit words: CAP_SYS_ADMIN, 21, is bit 21 of word 0.
        data.data[known[i].number / 32].permitted |= 1u << (known[i].number % 32);
    }
    // Flags of 0 create the attribute or replace it, so earlier capabilities of the file are not
    // merged in.
    if (setxattr(file, "security.capability", &data, XATTR_CAPS_SZ_2, 0) != 0) {
        fprintf(stderr, "%s: setcap %s: %s\n", program, file, strerror(errno));
        return 1;
    }
    return 0;
}

long long guest_now_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000000000ll + t.tv_nsec;
}

// The deadline is absolute, so resuming after a signal adds no drift, and a time already past
// returns at once. clock_nanosleep returns its error instead of setting errno.
void guest_sleep_until_ns(long long when) {
    const struct timespec t = {(time_t)(when / 1000000000ll), (long)(when % 1000000000ll)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
    }
}

// SPDX-License-Identifier: MIT
/* What the QEMU guest's helpers share: the modem-control lines their
 * arguments name, and the file capabilities they give a program. */
#pragma once

#include <sys/ioctl.h>
#include <time.h>

/* The 8250 driver's extra modem-control bits (asm-generic/termios.h). */
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#endif

/* The TIOCM bits of TEXT, a comma list of dtr, rts, out1, out2, loop ("-"
 * for none), each among ALLOWED; -1, with a message from PROGRAM, for any
 * other word. */
int guest_parse_lines(const char* program, const char* text, int allowed);

/* Gives FILE the file capabilities CAPS as setcap(8) writes them:
 * "cap_sys_admin,cap_sys_ptrace+p" (+p or +ep), of cap_sys_admin,
 * cap_sys_ptrace, cap_dac_read_search and cap_sys_rawio. 0 when done; 2,
 * with a message from PROGRAM, for text it does not take; 1 when the file
 * refuses them. */
int guest_set_caps(const char* program, const char* file, const char* caps);

/* CLOCK's time in nanoseconds; a sleep until WHEN on CLOCK_MONOTONIC. */
long long guest_now_ns(clockid_t clock);
void guest_sleep_until_ns(long long when);

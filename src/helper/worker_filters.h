// SPDX-License-Identifier: MIT
// What each confined worker may call: its seccomp allow-list. Any other
// call, or an allowed one with other arguments, kills it (SIGSYS). The
// descriptors must be in place first (wire.h gives their numbers).
//
// Every worker: read and write of its socket, clock_gettime, exit.
//
// The report worker: read of the report and a seek to its start. Nothing
// else: it opens nothing, borrows nothing.
//
// A tty worker, which finds a tty's holders and borrows from one:
//  - openat only relative to the pinned /proc, flags exactly
//    O_RDONLY|O_DIRECTORY|O_CLOEXEC: it can open folders, never a file
//    (seccomp cannot see the path: an absolute one ignores the descriptor,
//    so it could list any folder, never read a file);
//  - getdents64 of /proc and of descriptor 0, where each folder lands;
//    a seek of /proc to its start;
//  - statx on descriptor 0 with flags exactly AT_STATX_DONT_SYNC
//    (following a folder's fd links: it opens nothing, and asks no file
//    system, a hung FUSE server's say, for fresh attributes), and
//    newfstatat with flags 0 on the pinned /sys/dev/char (is the device a
//    tty with a driver?);
//  - pidfd_open, pidfd_getfd (flags 0), statx of a descriptor below 3 with
//    flags exactly AT_EMPTY_PATH|AT_STATX_DONT_SYNC (not fstat, which may
//    wait on the file's file system), and ioctl with TIOCMGET or
//    TIOCGICOUNT alone: a borrowed descriptor can only be looked at, asked
//    for its lines and counters, and closed; never read, written or
//    changed by fcntl or any other ioctl;
//  - close of descriptors 0 to 2 only.
//
// The opener, which keeps no capability:
//  - openat relative to the pinned folder of its tty's node with flags
//    exactly O_PATH|O_CLOEXEC (a look at the node, which opens no device),
//    and relative to its own pinned /proc/self/fd with flags exactly
//    O_RDONLY|O_NOCTTY|O_NONBLOCK|O_CLOEXEC (the inode it looked at);
//  - fstat and close of descriptors 0 (the node looked at) and 1 (the tty);
//  - on the tty alone, ioctl with TCGETS, TIOCMGET, TIOCGICOUNT or
//    TIOCMIWAIT: never a write, a read of its data, a termios or line
//    change;
//  - read and write of the two pipes between its threads (the filter covers
//    both threads); SIGUSR1 to its own waiter thread alone (`tgid`,
//    `waiter`), and the return from its handler.
//
// The port worker, which keeps no capability:
//  - pread64 of its pinned /dev/port, one byte at an offset of 0xFFFF at
//    most (a longer read reads the ports after the one asked for);
//  - read of its pinned /proc/ioports and a seek to its start.
#pragma once

namespace tevla {

// Loads the allow-list into this process for good; false if it could not
// be loaded.
bool ConfineReportWorker();
bool ConfineTtyWorker();
bool ConfineOpener(long tgid, long waiter);
bool ConfinePortWorker();

}  // namespace tevla

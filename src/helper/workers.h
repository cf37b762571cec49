// SPDX-License-Identifier: MIT
// The confined side: the steps every worker takes, from the helper's start
// to its end, in the order worker_kinds.h gives them, and what more than
// one kind's job needs. A worker parses nothing for the front end: the
// report is sent as the kernel printed it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <vector>

#include "privilege/capabilities.h"
#include "privilege/wire.h"

namespace tevla {

// Once confined, only the allowed calls may be made, so they are made as
// bare system calls: a library's wrapper (a sanitizer's, say) may make
// others of its own.
long WorkerCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0);
[[noreturn]] void WorkerExit(int status);

// Gone with the main process, deaf to ^C (the main process finishes its
// line and closes the socket), undumpable, the socket at its number; the
// first step, before anything is opened. False when it should just exit
// (the front end that started it is gone already).
bool BecomeWorker(pid_t parent, int socket);
// A copy of `fd` above every number of wire.h, so that pinning another
// descriptor cannot close it.
int MoveUp(int fd);
// The same, with `fd` itself closed (-1 stays -1), so that nothing but
// what was pinned is left at a pinned number.
int MovedUp(int fd);
// Puts `fd`, moved up before, at `number`.
bool PinDescriptor(int fd, int number);
// Closes every descriptor but 3 .. last.
void CloseAllBut(int last);
// The capabilities a worker may keep.
enum Keep : unsigned {
    kKeepNone = 0,
    kKeepSysAdmin = 1u << 0,
    kKeepSysPtrace = 1u << 1,
    kKeepDacReadSearch = 1u << 2,
};
// Keeps exactly these capabilities (effective and permitted), clears the
// others and the ambient set, and sets NO_NEW_PRIVS.
bool KeepOnly(unsigned keep);
// Says why setting up failed (and `error`, errno by default), on the
// socket, and exits with it.
[[noreturn]] void FailSetUp(int fault);
[[noreturn]] void FailSetUp(int fault, int error);
// Says it is done, handing over `fd` with the hello (SCM_RIGHTS).
bool SendDescriptor(int fd);
// `value` in decimal, into `text` (room for any long), with no allocation.
void Decimal(char* text, unsigned long value);

// A tty of this machine with a driver behind it: its link under
// /sys/dev/char (the folder `char_devices`) leads to a device of the tty
// class (`tty_class_dev`, `tty_class_ino`) that has a bound driver. A
// serial port; not a virtual console, a pty, or any other character device.
// It opens nothing (two newfstatat, under a tty worker's filter too).
bool ListedSerialTty(int char_devices, dev_t tty_class_dev, ino_t tty_class_ino, dev_t rdev);

// Could `user` (a real uid, and its groups) open a node of this `mode`,
// owner and group to read, as TEVLA's own opener does? Unix permission bits
// alone, as the kernel checks them without capabilities: the owner's class
// if the user owns it, else the group's if the user is in the group, else
// the others'. An access list that grants more is not seen, so it is no.
// Root could open any.
bool UserMayRead(uid_t user, std::span<const gid_t> groups, std::uint32_t mode, uid_t owner,
                 gid_t group);

// The real gid and the supplementary groups of the user who runs TEVLA.
std::vector<gid_t> UserGroups();

// CLOCK_MONOTONIC, in nanoseconds.
long long MonotonicNs();

// The next request on the socket. A datagram of another size is malformed
// (what of it fits is in `request`, so that its sequence can be answered)
// and ends nothing. A read of nothing is the front end gone or an empty
// datagram, which a read cannot tell apart: it is malformed too, and the
// refusal written for it fails once the front end is gone (EPIPE: workers
// ignore SIGPIPE).
enum class Received { kRequest, kMalformed, kEnded };
Received ReceiveRequest(wire::Request& request);

// Says it is confined and ready, with what its hello's `error` carries
// (wire.h); false if the front end is gone.
bool SayHello(int detail = 0);

}  // namespace tevla

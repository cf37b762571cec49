// SPDX-License-Identifier: MIT
// The confined side: what a worker does, from the helper's start to its
// end. Each pins the descriptors it opened at the numbers of wire.h, closes
// every other, keeps only its job's capabilities, forbids itself new
// privileges, loads its filter (worker_filters.h), says hello, and then
// answers one request at a time until the front end goes. It parses
// nothing for the front end: the report is sent as the kernel printed it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "privilege/capabilities.h"
#include "privilege/wire.h"

namespace tevla {

// Each worker runs in a process of its own, started by a front end (the
// `parent`) on the socket at wire::kSocketFd; its descriptors were opened
// by tevla_lines.cpp with the capabilities the helper was started with.

// Reads the kernel's serial report, `report`, for each request. Keeps
// CAP_SYS_ADMIN, which the kernel asks for at each read before it prints
// the lines.
// `readable`: bit N set where the user could open ttySN, whose byte counts
// it passes on (report_bytes.h).
[[noreturn]] void RunReportWorker(pid_t parent, int socket, int report, std::uint64_t readable);

struct TtyWorkerSetUp {
    int socket = -1;
    int proc = -1;            // /proc
    int char_devices = -1;    // /sys/dev/char, the device numbers' links
    dev_t tty_class_dev = 0;  // /sys/class/tty, to know a tty's links lead there
    ino_t tty_class_ino = 0;
    bool sys_ptrace = false;       // kept: borrow from any process, follow its links
    bool dac_read_search = false;  // kept: list any process's descriptors
    uid_t user = 0;                // the user who runs TEVLA (the real uid)
    std::vector<gid_t> groups;     // and that user's groups (the real gid, the others)
};

// Finds the holders of the serial ttys it is asked for and reads the lines
// through one of them, keeping the holders it found for the next request.
// The bytes sent and received are told only of a tty the user could open.
[[noreturn]] void RunTtyWorker(pid_t parent, const TtyWorkerSetUp& setup);

// Opens the serial tty `name` in the folder `dev_folder` when asked to,
// and holds it; keeps no capability (privilege/opener.h).
[[noreturn]] void RunOpener(pid_t parent, int socket, int dev_folder, const std::string& name);

struct PortWorkerSetUp {
    int socket = -1;
    int port = -1;  // /dev/port, read-only
    int port_error = 0;
    int ioports = -1;  // /proc/ioports, opened with CAP_SYS_ADMIN where granted
    int ioports_error = 0;
    std::uint16_t com[4] = {};  // the BIOS COM table, read once from /dev/mem
    int mem_error = 0;
    bool mem_short = false;  // /dev/mem opened, the table did not read whole
    bool had_rawio = false;  // CAP_SYS_RAWIO was held as the devices were opened
};

// Reads the I/O ports the policy lets it read (helper/port_policy.h) and
// hands out the COM table; keeps no capability.
[[noreturn]] void RunPortWorker(pid_t parent, const PortWorkerSetUp& setup);

// --- Shared by all, in workers.cpp ----------------------------------------

// Once confined, only the allowed calls may be made, so they are made as
// bare system calls: a library's wrapper (a sanitizer's, say) may make
// others of its own.
long WorkerCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0);
[[noreturn]] void WorkerExit(int status);

// Gone with the main process, deaf to ^C (the main process finishes its
// line and closes the socket), undumpable, the socket at its number. The
// other descriptors it was handed must be moved up (MoveUp) first. False
// when it should just exit.
bool BecomeWorker(pid_t parent, int socket);
// A copy of `fd` above every number of wire.h, so that pinning another
// descriptor cannot close it.
int MoveUp(int fd);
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

// SPDX-License-Identifier: MIT
// The English both programs write on standard error, and tevla-cli on its
// output: the news of a watched port, where a port is and how its lines
// were read. Made from the poll's facts (readings and news) here alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/report.h"
#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "poll/port_news.h"
#include "poll/reading.h"

namespace tevla {

// The source as one word, for scripts (--list, the metrics' label): "none",
// "registers", "kernel", "holder", "opened"; "simulated" or "demo" for the
// registers of those machines.
std::string_view SourceName(LineSource source, MachineKind machine = MachineKind::kHardware);

// "the registers", "the kernel's report", "the holder's descriptor", "nothing".
std::string_view SourceWords(LineSource source);

// "this machine has no serial port ttyS01; did you mean ttyS0 or ttyS1?
// (tevla-cli --list lists those it has)": `near` are the names offered.
std::string NoSuchTtyText(std::string_view port, const std::vector<std::string>& near);

// A watch that runs on says once that it waits for the tty `port` to come.
std::string AwaitedTtyText(std::string_view port);

// Why the reader of the ports refused a register: "0x0060 belongs to
// keyboard", "0x03FE is ttyS0's: watch ttyS0".
std::string RefusalText(const PortRefusal& refused);

// Why a device would not open or read, with the device, the cause and
// what to do about it: "cannot open /dev/port: Permission denied — reading
// the serial ports needs CAP_SYS_RAWIO: ...".
std::string DeviceText(const DeviceProblem& problem);

// What would let TEVLA see every process and borrow from it: "grant TEVLA
// its capabilities: sudo setcap ...", or "join the dialout group, whose
// members may run ...: sudo adduser alice dialout, then log in again".
std::string RemedyText(const Remedy& remedy);

// Why a held tty's lines could not be read: "no program holds ttyUSB0
// open; ...", "the kernel will not let TEVLA borrow ttyUSB0 from minicom
// (pid 1234): ptrace access is refused (Yama's ptrace_scope is 1: ...)".
std::string HeldText(const HeldWhy& why);

// Why --open opens nothing beside processes TEVLA cannot look into: the
// process named, the risk, and the ways on (the remedy that shows every
// process, where one would; the option that opens all the same).
// `read_through` ("the kernel's report") says where the lines come from
// meanwhile, when they do.
std::string MayBeHeldText(const std::string& tty, const UnseenHolders& unseen,
                          std::string_view read_through = {});

// Why TEVLA's own descriptor gave no lines: "TEVLA could not open ttyUSB0:
// Permission denied (...)", "ttyUSB0 was hung up (its adapter unplugged?):
// TEVLA closed it".
std::string OpenedWhyText(const OpenedWhy& why);

// What is wrong with the settings' selection, the key, its value and the
// remedy: "port in [dos] port is 2, not 0 (built-in) or 1 (card); no port
// is read; choose the port in the port dialog".
std::string SelectionText(const SelectionProblem& problem);

// How a worker (a run of the privileged helper) ended: "killed by signal 9
// (SIGKILL)", "exited with status 1", "could not confine itself with seccomp".
std::string WorkerEndText(const WorkerEnd& end);

// Why a worker is not there to serve, with the remedy where there is one:
// "only members of the dialout group may run /usr/libexec/tevla/tevla-lines,
// which reads the lines: sudo adduser alice dialout, then log in again",
// "did not start within 1000 ms", or how it ended.
std::string WorkerFaultText(const WorkerFault& fault);

// Why --open cannot open `tty` at all: its worker did not start.
std::string OpenerFaultText(const std::string& tty, const WorkerFault& fault);

// Why the kernel's report gives no lines: "no CAP_SYS_ADMIN to read the
// kernel's line report", "the kernel's line sampler ended: killed by
// signal 9 (SIGKILL)", "the sampler did not answer in time".
std::string ReportWhyText(const ReportWhy& why);

// Why nothing was read of `port`; empty where the watching line says it
// (a COM port with no address) or nothing is wrong.
std::string WhyText(const ReadFault& why, std::string_view port);

// "counted", "timed", "timed with --open", "not seen", "-": what a pulse
// between two polls leaves on a port.
std::string_view BetweenPollsWords(BetweenPolls pulses);

// The news as one line for standard error.
std::string NewsText(const PortNews& news);

// The news worded and handed to `report`; nothing without one.
NewsReporter ReportNewsTo(Reporter report);

// "COM2 at 0x02F8 (BIOS table)", "the PC-9800 built-in port", "ttyUSB0".
std::string PortWhere(const WatchedPort& port, ComTable com_table);

// "watching COM2 at 0x02F8 (BIOS table), through the registers", from
// what the last tick really read.
std::string WatchingSentence(const Reading& reading, ComTable com_table, MachineKind machine);

}  // namespace tevla

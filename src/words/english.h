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

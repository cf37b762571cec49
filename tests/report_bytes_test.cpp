// SPDX-License-Identifier: MIT
// The report worker passes a UART's byte counts on only where the user
// could open its node: a serial console's are the timing of what is typed.
#include "helper/report_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_report.h"

namespace tevla {
namespace {

TEST(WithholdBytes, OnlyTheLinesTheUserMayOpenKeepTheirCounts) {
    const std::string report =
        "serinfo:1.0 driver revision:\n"
        "0: uart:16550A port:000003F8 irq:4 tx:2 rx:0 RTS|CTS|DTR|DSR|CD\n"
        "1: uart:16550A port:000002F8 irq:3 tx:120 rx:64 fe:1 RTS|CTS\n"
        "2: uart:unknown port:000003E8 irq:4\n"
        "12: uart:16550A I/O:0x2e8 irq:3 tx:7 rx:9 CTS\n";
    struct Case {
        const char* name;
        std::uint64_t readable;
        const char* expected;
    } const cases[] = {
        {"every line readable", ~std::uint64_t{0}, nullptr},
        {"ttyS1 alone", std::uint64_t{1} << 1,
         "serinfo:1.0 driver revision:\n"
         "0: uart:16550A port:000003F8 irq:4 tx:- rx:- RTS|CTS|DTR|DSR|CD\n"
         "1: uart:16550A port:000002F8 irq:3 tx:120 rx:64 fe:1 RTS|CTS\n"
         "2: uart:unknown port:000003E8 irq:4\n"
         "12: uart:16550A I/O:0x2e8 irq:3 tx:- rx:- CTS\n"},
        {"none", 0,
         "serinfo:1.0 driver revision:\n"
         "0: uart:16550A port:000003F8 irq:4 tx:- rx:- RTS|CTS|DTR|DSR|CD\n"
         "1: uart:16550A port:000002F8 irq:3 tx:- rx:- fe:1 RTS|CTS\n"
         "2: uart:unknown port:000003E8 irq:4\n"
         "12: uart:16550A I/O:0x2e8 irq:3 tx:- rx:- CTS\n"},
    };
    for (const Case& c : cases) {
        std::string text = report;
        text.resize(WithholdBytes(text.data(), text.size(), c.readable));
        EXPECT_EQ(text, c.expected ? c.expected : report) << c.name;
        // The lines are read as before; the counts withheld are unknown, not 0.
        const auto ports = ParseSerialReport(text);
        ASSERT_EQ(ports.size(), 4u) << c.name;
        EXPECT_EQ(ports[0].lines, ParseSerialReport(report)[0].lines) << c.name;
        EXPECT_EQ(ports[0].bytes_known, (c.readable & 1u) != 0) << c.name;
        EXPECT_EQ(ports[1].bytes_known, (c.readable & 2u) != 0) << c.name;
    }
}

}  // namespace
}  // namespace tevla

// SPDX-License-Identifier: MIT
// Which source serves a COM port, a card or the PC-9800 built-in port,
// from what a tick gathered of it: the same choice that serves a serial
// tty (tty_reading_test.cpp), where the kernel's report comes before the
// registers and a UART's MSR is never read in the report's place.
#include "poll/port_reading.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "lines/decoders.h"

namespace tevla {
namespace {

// The kernel's answer for the UART at the port's address.
enum class Kernel { kLines, kNoLines, kFailed, kNotOwned };
// The MCR, read before the choice.
enum class Wire { kRead, kNothingThere, kRefused };
// What the MSR read (or the built-in port's two registers) gives.
enum class Registers { kLines, kRefused, kNoUart, kUnreadable };

constexpr Line kOn = Line::kOn, kOff = Line::kOff, kNo = Line::kUnreadable;

TEST(ChooseReading, ThePortsOfTheSettingsKindsTheReportBeforeTheRegisters) {
    struct Row {
        const char* name;
        bool builtin;
        Kernel kernel;
        Wire wire;
        Registers registers;
        LineSource source;
        ReadFault::Kind why;
        bool transient;
        bool registers_read;
        Line rts, dcd;  // RS from the wire or the report, CD from the report or the MSR
    } const rows[] = {
        {"owned: the report's inputs, RS and ER from the wire", false, Kernel::kLines, Wire::kRead,
         Registers::kLines, LineSource::kKernel, ReadFault::Kind::kNone, false, false, kOff, kOn},
        {"owned, its MCR refused: the report's lines whole", false, Kernel::kLines, Wire::kRefused,
         Registers::kRefused, LineSource::kKernel, ReadFault::Kind::kNone, false, false, kOn, kOn},
        {"owned, nothing answers at the address: no UART, whatever the report says", false,
         Kernel::kLines, Wire::kNothingThere, Registers::kLines, LineSource::kNone,
         ReadFault::Kind::kNoUart, false, false, kNo, kNo},
        {"owned, listed without its lines: the registers", false, Kernel::kNoLines, Wire::kRead,
         Registers::kLines, LineSource::kRegisters, ReadFault::Kind::kNone, false, true, kOff,
         kOff},
        {"owned, the report failed once: one silver tick, the MSR left alone", false,
         Kernel::kFailed, Wire::kRead, Registers::kLines, LineSource::kNone,
         ReadFault::Kind::kKernelFailed, true, false, kNo, kNo},
        {"no driver's: the registers", false, Kernel::kNotOwned, Wire::kRead, Registers::kLines,
         LineSource::kRegisters, ReadFault::Kind::kNone, false, true, kOff, kOff},
        {"no driver's, a register refused: the refusal", false, Kernel::kNotOwned, Wire::kRead,
         Registers::kRefused, LineSource::kNone, ReadFault::Kind::kPortRefused, false, true, kNo,
         kNo},
        {"no driver's, nothing answers", false, Kernel::kNotOwned, Wire::kRead, Registers::kNoUart,
         LineSource::kNone, ReadFault::Kind::kNoUart, false, true, kNo, kNo},
        {"the built-in port: its registers", true, Kernel::kNotOwned, Wire::kRead,
         Registers::kLines, LineSource::kRegisters, ReadFault::Kind::kNone, false, true, kNo, kOff},
        {"the built-in port, the ports unreadable", true, Kernel::kNotOwned, Wire::kRead,
         Registers::kUnreadable, LineSource::kNone, ReadFault::Kind::kPortsUnreadable, false, true,
         kNo, kNo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GatheredTick tick;
        if (row.builtin) tick.reported = kTiocmSix & ~SignalsTiocm(kBuiltinNeverReadable);
        if (!row.builtin) {
            switch (row.wire) {
                case Wire::kRead:
                    tick.wire = UartLines(0x00, 0);  // RTS and DTR off
                    break;
                case Wire::kNothingThere:
                    tick.wire = UartLines(0xFF, 0);
                    break;
                case Wire::kRefused:
                    break;
            }
        }
        if (row.kernel != Kernel::kNotOwned) {
            KernelAnswer answer;
            answer.kind = row.kernel == Kernel::kLines     ? KernelAnswer::Kind::kLines
                          : row.kernel == Kernel::kNoLines ? KernelAnswer::Kind::kNoLines
                                                           : KernelAnswer::Kind::kFailed;
            answer.port.lines = TIOCM_RTS | TIOCM_DTR | TIOCM_CAR;
            answer.port.has_status = true;
            tick.kernel = answer;
            tick.kernel_tty = 1;
        }
        bool registers_read = false;
        tick.registers = [&] {
            registers_read = true;
            Reading r;
            switch (row.registers) {
                case Registers::kLines:
                    r.source = LineSource::kRegisters;
                    r.lines = row.builtin ? BuiltinLines(0x00, 0xFF) : UartLines(0x00, 0x10);
                    r.between_polls = BetweenPolls::kCounted;
                    break;
                case Registers::kRefused:
                    r.why.kind = ReadFault::Kind::kPortRefused;
                    break;
                case Registers::kNoUart:
                    r.why.kind = ReadFault::Kind::kNoUart;
                    break;
                case Registers::kUnreadable:
                    r.why.kind = ReadFault::Kind::kPortsUnreadable;
                    break;
            }
            return r;
        };

        const Reading r = ChooseReading(tick);
        EXPECT_EQ(r.source, row.source);
        EXPECT_EQ(r.why.kind, row.why);
        EXPECT_EQ(r.transient, row.transient);
        EXPECT_EQ(registers_read, row.registers_read);
        EXPECT_EQ(r.lines[Signal::kRts], row.rts);
        EXPECT_EQ(r.lines[Signal::kDcd], row.dcd);
        EXPECT_EQ(r.kernel_tty,
                  row.source == LineSource::kKernel ? std::optional<int>(1) : std::nullopt);
        // The report counts no change; the registers say their own.
        if (r.source == LineSource::kKernel) EXPECT_EQ(r.between_polls, BetweenPolls::kNotSeen);
        // What the port can never show is said however the tick went: the
        // built-in port's outputs, nothing of a UART's.
        EXPECT_EQ(r.never_readable, row.builtin ? kBuiltinNeverReadable : SignalSet{});
        EXPECT_FALSE(r.holder.has_value());
        EXPECT_TRUE(r.driver.empty());
    }
}

}  // namespace
}  // namespace tevla

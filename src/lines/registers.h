// SPDX-License-Identifier: MIT
// Every register and bit that TEVLA reads, named once.
//
// TEVLA only ever reads these registers. It never writes a port, so it can
// watch a UART that another program drives.
#pragma once

#include <cstdint>

namespace tevla::reg {

// What a read of an I/O port returns when nothing answers at that address.
inline constexpr std::uint8_t kNoDevice = 0xFF;

// ---- 8250/16550-compatible UART, offsets from its base address ------------
// (a PC-9800 serial card, and COM1 to COM4 of a PC/AT)

inline constexpr std::uint16_t kUartIir = 2;  // In: interrupt identification register
inline constexpr std::uint16_t kUartMcr = 4;  // In/Out: modem control register
inline constexpr std::uint16_t kUartLsr = 5;  // In: line status register
inline constexpr std::uint16_t kUartMsr = 6;  // In: modem status register
inline constexpr std::uint16_t kUartRegisterCount = 8;

// MCR: the computer's own output lines, read back.
inline constexpr std::uint8_t kMcrDtr = 0x01;   // data terminal ready -> ER
inline constexpr std::uint8_t kMcrRts = 0x02;   // request to send -> RS
inline constexpr std::uint8_t kMcrOut1 = 0x04;  // user output 1 (loopback: RI)
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // user output 2, gates the IRQ (loopback: DCD)
inline constexpr std::uint8_t kMcrLoop = 0x10;  // loopback mode
// Bits 5 to 7 of the MCR always read 0 on a real UART; an address with
// nothing behind it reads 0xFF. This is the presence test.
inline constexpr std::uint8_t kMcrAlwaysZero = 0xE0;

// MSR: input lines from the modem. Reading the MSR clears its delta bits.
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrTrailingRi = 0x04;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrCts = 0x10;  // clear to send -> CS
inline constexpr std::uint8_t kMsrDsr = 0x20;  // data set ready -> DR
inline constexpr std::uint8_t kMsrRi = 0x40;   // ring indicator -> CI
inline constexpr std::uint8_t kMsrDcd = 0x80;  // data carrier detect -> CD

// ---- PC-9800 series built-in serial port -----------------------------------
// An 8251A USART beside the 8255 system port. RTS and DTR are outputs of the
// 8251A's command register, which cannot be read back.

inline constexpr std::uint16_t kPc98UsartStatus = 0x32;  // In: 8251A status register
inline constexpr std::uint8_t kUsartStatusDsr = 0x80;    // DSR, active high -> DR

inline constexpr std::uint16_t kPc98SystemPortB = 0x33;  // In: 8255 port B
// The modem inputs on port B are active low: a clear bit means the line is on.
inline constexpr std::uint8_t kPortBRiLow = 0x80;   // ring indicator -> CI
inline constexpr std::uint8_t kPortBCtsLow = 0x40;  // clear to send -> CS
inline constexpr std::uint8_t kPortBDcdLow = 0x20;  // carrier detect -> CD

// ---- BIOS data area (real-mode segment 0x40) -------------------------------

inline constexpr std::uint32_t kBiosDataAreaLinear = 0x400;
inline constexpr std::uint16_t kBiosDataAreaSize = 0x100;
// Four words at offsets 0, 2, 4, 6: the base addresses of COM1 to COM4 as
// the BIOS found them; 0 marks a port that is not there.
inline constexpr std::uint16_t kBiosComTable = 0x00;
inline constexpr int kBiosComPorts = 4;
inline constexpr std::uint16_t kBiosNoPort = 0;

// The offset of COM n's word in the table (n from 0, for COM1).
constexpr std::uint16_t BiosComEntry(int n) {
    return static_cast<std::uint16_t>(kBiosComTable + 2 * n);
}

}  // namespace tevla::reg

// SPDX-License-Identifier: MIT
// The port selection, as the settings file holds it.
#pragma once

#include <string>

namespace tevla {

class Profile;

// The values of the selection keys.
inline constexpr int kOsDos = 0;         // [types] os: the PC-9800 series
inline constexpr int kOsDosV = 1;        // [types] os: PC/AT compatibles
inline constexpr int kDosBuiltin = 0;    // [dos] port: the built-in 8251A port
inline constexpr int kDosCard = 1;       // [dos] port: a UART card
inline constexpr int kComPortCount = 4;  // [dosv] port: 0 to 3, COM1 to COM4
inline constexpr const char* kDefaultDosvIo = "03F8";
inline constexpr const char* kDefaultDosIo = "02D8";

// Which machine family, and which of its ports, to watch. The numbers are
// kept as read: a value out of range selects no port rather than wrapping
// onto one that exists.
struct PortSettings {
    int OsType = kOsDos;  // kOsDos or kOsDosV; else no port
    int DosvPort = 0;     // 0 to 3: COM1 to COM4
    std::string DosvIo =
        kDefaultDosvIo;                 // kept and saved, not polled: COM bases come from the BIOS
    int DosPort = kDosBuiltin;          // kDosBuiltin or kDosCard; else no port
    std::string DosIo = kDefaultDosIo;  // the card's base address, hex digits without prefix

    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// The address texts are read into buffers of this size, terminator included.
inline constexpr int kAddressBufferSize = 16;

// Section and key names of the settings file.
namespace key {
inline constexpr const char* kTypes = "types";
inline constexpr const char* kDosv = "dosv";
inline constexpr const char* kDos = "dos";
inline constexpr const char* kPos = "pos";
inline constexpr const char* kStile = "stile";
inline constexpr const char* kOs = "os";
inline constexpr const char* kPort = "port";
inline constexpr const char* kIo = "io";
inline constexpr const char* kTop = "top";
inline constexpr const char* kLeft = "left";
// stile/shapes: "1" draws the lamps' states in shape as well as colour.
inline constexpr const char* kShapes = "shapes";
}  // namespace key

// The one place that fills PortSettings: reads, in this order, types/os,
// dosv/port, dosv/io, dos/port and dos/io, each with its default.
void ReadPortSettings(const Profile& profile, PortSettings& settings);

}  // namespace tevla

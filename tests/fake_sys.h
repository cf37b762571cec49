// SPDX-License-Identifier: MIT
// A /sys of serial ttys, as the reader of /sys/class/tty sees it: each tty
// with its device number, its device and that device's driver.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "temp_dir.h"

namespace tevla::testing {

namespace fs = std::filesystem;

// A /sys of a few ttys, shaped as Linux 6.1 shows them (and, for one
// port, as Linux 6.5 and later do, with the serial-base devices between
// the tty and its UART).
class FakeSys {
public:
    // A device at `device` (under devices/) bound to driver `bus`/`driver`.
    void Device(const std::string& device, const std::string& bus, const std::string& driver) {
        fs::create_directories(root() / "devices" / device);
        fs::create_directories(root() / "bus" / bus / "drivers" / driver);
        fs::create_symlink(root() / "bus" / bus / "drivers" / driver,
                           root() / "devices" / device / "driver");
    }

    // A tty `name` under the device at `device` ("" for a virtual one).
    void Tty(const std::string& name, const std::string& dev, const std::string& device,
             const std::map<std::string, std::string>& attributes = {}) {
        const fs::path parent =
            device.empty() ? root() / "devices/virtual" : root() / "devices" / device;
        const fs::path tty = parent / "tty" / name;
        fs::create_directories(tty);
        fs::create_directories(root() / "class/tty");
        WriteAll(tty / "dev", dev + "\n");
        for (const auto& [key, value] : attributes) WriteAll(tty / key, value + "\n");
        if (!device.empty()) fs::create_symlink(parent, tty / "device");
        fs::create_symlink(tty, root() / "class/tty" / name);
    }

    // The tty is gone, as an adapter unplugged: its device with it.
    void Remove(const std::string& name) {
        const fs::path tty = fs::canonical(root() / "class/tty" / name);
        fs::remove(root() / "class/tty" / name);
        fs::remove_all(tty);
    }

    fs::path tty_class() const { return root() / "class/tty"; }
    const fs::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
};

// The attributes the serial core gives a port.
inline std::map<std::string, std::string> Uart(const char* type, const char* port,
                                               const char* iomem) {
    return {{"type", type}, {"port", port}, {"iomem_base", iomem}, {"line", "0"}};
}

}  // namespace tevla::testing

// SPDX-License-Identifier: MIT
#include "ttys/serial_ttys.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "common/text_file.h"

namespace tevla {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAttributeMax = 64;
// The 8250 driver's ttyS lines: major 4 (TTY_MAJOR), from minor 64.
constexpr unsigned kTtyMajor = 4;
constexpr unsigned kFirstTtySMinor = 64;

std::optional<std::string> Attribute(const fs::path& tty, const char* name) {
    std::optional<std::string> text = ReadSmallTextFile(tty / name, kAttributeMax).text;
    if (text) {
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    }
    return text;
}

std::optional<std::uint64_t> Number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const char* begin = text->c_str();
    int base = 10;
    if (text->size() > 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    std::uint64_t value = 0;
    const char* end = text->c_str() + text->size();
    const auto [stop, error] = std::from_chars(begin, end, value, base);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// "188:0", as the `dev` attribute gives a device number.
std::optional<dev_t> DeviceNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto major = Number(text->substr(0, colon));
    const auto minor = Number(text->substr(colon + 1));
    if (!major || !minor || *major > 0xFFF || *minor > 0xFFFFF) return std::nullopt;
    return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// The driver of the device behind a tty. Since Linux 6.5 a serial-core
// port's `device` is a port device of the serial-base bus (driver "port"),
// child of a controller device (driver "ctrl"), child of the UART's own
// device: the UART's driver is the first one above those.
std::string DeviceDriver(const fs::path& tty) {
    std::error_code ec;
    fs::path device = fs::canonical(tty / "device", ec);
    if (ec) return {};
    for (int level = 0; level < 4 && !device.empty(); ++level) {
        const fs::path driver = fs::read_symlink(device / "driver", ec);
        if (ec) return {};
        if (driver.string().find("/bus/serial-base/") == std::string::npos) {
            return driver.filename().string();
        }
        device = device.parent_path();
    }
    return {};
}

bool HasNameCharsOnly(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

// The edits that turn one name into the other, where a character added,
// dropped, changed or swapped with the next is one (the optimal string
// alignment distance), letters of either case being the same.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    const std::size_t n = b.size();
    // Three rows of the table: two back, the last, this one.
    std::vector<std::size_t> before(n + 1), last(n + 1), row(n + 1);
    for (std::size_t j = 0; j <= n; ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const bool same = fold(a[i - 1]) == fold(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) &&
                fold(a[i - 2]) == fold(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        before.swap(last);
        last.swap(row);
    }
    return last[n];
}

}  // namespace

namespace {

// The serial tty of `entry` (/sys/class/tty/NAME), when it is one.
std::optional<SerialTty> SerialTtyAt(const fs::path& entry) {
    std::error_code ec;
    SerialTty tty;
    tty.name = entry.filename().string();
    if (!IsPlainTtyName(tty.name)) return std::nullopt;
    // A virtual console, a pty or /dev/tty has no device behind it.
    if (!fs::exists(entry / "device", ec)) return std::nullopt;
    const std::optional<dev_t> rdev = DeviceNumber(Attribute(entry, "dev"));
    if (!rdev) return std::nullopt;
    tty.rdev = *rdev;
    tty.driver = DeviceDriver(entry);

    // The serial core gives every port a UART type; 0 is a slot with
    // no UART found (the report's "uart:unknown"), which cannot be watched.
    if (const auto type = Number(Attribute(entry, "type"))) {
        if (*type == 0) return std::nullopt;
        tty.serial_core = true;
        const auto port = Number(Attribute(entry, "port"));
        const auto iomem = Number(Attribute(entry, "iomem_base"));
        if (port && *port != 0) tty.io_base = *port;
        if (iomem && *iomem != 0) tty.mem_base = *iomem;
    }
    if (tty.serial_core && tty.name.rfind("ttyS", 0) == 0 && major(tty.rdev) == kTtyMajor &&
        minor(tty.rdev) >= kFirstTtySMinor) {
        tty.in_serial_report = true;
        tty.report_line = static_cast<int>(minor(tty.rdev) - kFirstTtySMinor);
    }
    return tty;
}

}  // namespace

bool IsPlainTtyName(std::string_view name) {
    return !name.empty() && name.front() != '.' && HasNameCharsOnly(name);
}

std::optional<SerialTty> SerialTtyNamed(const fs::path& tty_class, std::string_view name) {
    if (!IsPlainTtyName(name)) return std::nullopt;
    return SerialTtyAt(tty_class / name);
}

std::vector<std::string> TtyClassNames(const fs::path& tty_class) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tty_class, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<SerialTty> SerialTtys(const fs::path& tty_class) {
    std::vector<SerialTty> ttys;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tty_class, ec)) {
        std::optional<SerialTty> tty = SerialTtyAt(entry.path());
        if (!tty) continue;
        ttys.push_back(std::move(*tty));
    }
    // The kernel's own order: by name, and ttyS2 before ttyS10.
    std::sort(ttys.begin(), ttys.end(), [](const SerialTty& a, const SerialTty& b) {
        const auto stem = [](const std::string& name) {
            return name.substr(0, name.find_last_not_of("0123456789") + 1);
        };
        const std::string stem_a = stem(a.name), stem_b = stem(b.name);
        if (stem_a != stem_b) return stem_a < stem_b;
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return a.name < b.name;
    });
    return ttys;
}

std::vector<KernelUart> KernelUarts(const std::vector<SerialTty>& ttys) {
    std::vector<KernelUart> uarts;
    for (const SerialTty& tty : ttys) {
        // An I/O port lies below 0x10000: a larger "port" is no port address.
        if (!tty.in_serial_report || !tty.io_base || *tty.io_base > 0xFFFF) continue;
        uarts.push_back({tty.report_line, static_cast<std::uint16_t>(*tty.io_base)});
    }
    return uarts;
}

const SerialTty* FindSerialTty(const std::vector<SerialTty>& ttys, std::string_view name) {
    for (const SerialTty& tty : ttys) {
        if (tty.name == name) return &tty;
    }
    return nullptr;
}

std::vector<std::string> NearTtyNames(std::string_view name, const std::vector<SerialTty>& ttys) {
    constexpr std::size_t kMostEdits = 2;
    // The same letters in another case come before any edit.
    const auto nearness = [name](const std::string& other) -> std::size_t {
        const std::size_t edits = EditDistance(name, other);
        return edits == 0 ? 0 : edits + 1;
    };
    std::size_t nearest = kMostEdits + 2;
    for (const SerialTty& tty : ttys) nearest = std::min(nearest, nearness(tty.name));
    std::vector<std::string> names;
    if (nearest > kMostEdits + 1) return names;
    for (const SerialTty& tty : ttys) {
        if (names.size() < kMostNearNames && tty.name != name && nearness(tty.name) == nearest) {
            names.push_back(tty.name);
        }
    }
    return names;
}

TtyNode FindTtyNode(const fs::path& path, const fs::path& tty_class) {
    TtyNode node;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        node.error = errno;
        node.fault = (errno == ENOENT || errno == ENOTDIR) ? TtyNodeFault::kMissing
                                                           : TtyNodeFault::kUnreadable;
        return node;
    }
    if (!S_ISCHR(st.st_mode)) {
        node.fault = TtyNodeFault::kNotCharDevice;
        return node;
    }
    node.rdev = st.st_rdev;
    // The tty of that device number, whatever the node's own name.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tty_class, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsPlainTtyName(name) && DeviceNumber(Attribute(entry.path(), "dev")) == st.st_rdev) {
            node.name = name;
            // As SerialTtys leaves them out.
            if (!fs::exists(entry.path() / "device", ec)) node.fault = TtyNodeFault::kVirtual;
            return node;
        }
    }
    node.fault = TtyNodeFault::kNotTty;
    return node;
}

TtyName ParseTtyName(std::string_view text) {
    constexpr std::string_view kDev = "/dev/";
    TtyName result;
    std::string_view name = text;
    if (name.rfind(kDev, 0) == 0) {
        name.remove_prefix(kDev.size());
    } else if (!name.empty() && name.front() == '/') {
        result.fault = TtyNameFault::kNotUnderDev;
        return result;
    }
    if (name.empty()) {
        result.fault = TtyNameFault::kEmpty;
    } else if (!IsPlainTtyName(name)) {
        result.fault = TtyNameFault::kNotPlainName;
    } else {
        result.name = std::string(name);
    }
    return result;
}

std::string_view TtyNameFaultText(TtyNameFault fault) {
    switch (fault) {
        case TtyNameFault::kNone:
            return "";
        case TtyNameFault::kEmpty:
            return "no port name given: name a tty, such as ttyUSB0 or /dev/ttyUSB0";
        case TtyNameFault::kNotUnderDev:
            return "a port is a tty under /dev: name it as ttyUSB0 or /dev/ttyUSB0";
        case TtyNameFault::kNotPlainName:
            return "not a tty name: a name is letters, digits, '_', '-' and '.', with no folder "
                   "in it (ttyUSB0 or /dev/ttyUSB0)";
    }
    return "";
}

}  // namespace tevla

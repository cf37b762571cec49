// SPDX-License-Identifier: MIT
// Reading a small text file whole: the settings file, a register file, the
// kernel's files under /sys.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tevla {

struct TextFileRead {
    std::optional<std::string> text;  // the whole file; empty when it could not be read
    bool missing = false;             // it is not there (as opposed to unreadable)
    std::string why;                  // when there is no text: the reason
};

// The whole text of a small regular file. No text when it cannot be read, is
// not a regular file (a FIFO or device named by mistake does not hang or
// flood us) or is larger than `max_size`.
TextFileRead ReadSmallTextFile(const std::filesystem::path& path, std::size_t max_size);

}  // namespace tevla

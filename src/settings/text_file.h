#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tevla {

// The whole text of a small regular file. Empty, with the reason in `why`,
// when it cannot be read, is not a regular file (a FIFO or device named by
// mistake does not hang or flood us) or is larger than `max_size`;
// `missing` tells a file that is not there from one that cannot be read.
std::optional<std::string> ReadSmallTextFile(const std::filesystem::path& path,
                                             std::size_t max_size, bool& missing, std::string& why);

}  // namespace tevla

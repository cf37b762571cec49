// SPDX-License-Identifier: MIT
// Replacing a whole file so that a reader sees the old text or the new,
// never a mixture or a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tevla {

// Writes `text` to a temporary file in the same folder, then renames it over
// `path`, mode 0644 (other users' collectors read it). Returns empty on
// success, else why it failed; the old file is then left as it was and no
// temporary file remains.
std::string ReplaceFile(const std::filesystem::path& path, std::string_view text);

}  // namespace tevla

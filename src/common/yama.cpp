// SPDX-License-Identifier: MIT
#include "common/yama.h"

#include "common/text_file.h"

namespace tevla {

// Takes the scope from the file's first character alone, so "1" and a line end give 1.
int YamaScope(const std::filesystem::path& file) {
    const auto text = ReadSmallTextFile(file, 16).text;
    if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return -1;
    return (*text)[0] - '0';
}

}  // namespace tevla

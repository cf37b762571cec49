// SPDX-License-Identifier: MIT
// The settings-file parser and editor on arbitrary text: no crash, and a
// value that was set reads back while every other key keeps its value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/ini_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* section : {"types", "dosv", "pos"}) {
        for (const char* key : {"os", "port", "io"}) {
            if (auto v = tevla::ini::FindValue(text, section, key)) (void)tevla::ini::ParseInt(*v);
        }
    }
    const auto before_other = tevla::ini::FindValue(text, "dosv", "io");
    const auto after = tevla::ini::SetValue(text, "pos", "top", "-30");
    const std::string& result = after ? *after : text;
    if (tevla::ini::FindValue(result, "pos", "top") != std::optional<std::string>("-30"))
        std::abort();
    if (tevla::ini::FindValue(result, "dosv", "io") != before_other) std::abort();
    return 0;
}

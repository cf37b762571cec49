// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tevla::testing {

// A fresh folder for one test, removed with it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tevla-test-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs a writable buffer that ends with them.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // A test may have taken rights away from the folder, so they are restored before the
        // removal. The error_code overloads keep the destructor from throwing.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Returns an empty text when the file cannot be opened.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so a later read sees the whole
    // text.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tevla::testing

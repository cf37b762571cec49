// SPDX-License-Identifier: MIT
// The settings file: three key operations with private-profile semantics
// (see ini_text.h), on a file that is read afresh for every operation and
// replaced atomically on every write.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/report.h"

namespace tevla {

// One key to set: section, key, value.
struct ProfileEntry {
    std::string section, key, value;
};

// What a write met. The fault is the cause a front end words for the user;
// `why` the system's own account of it (file, error), as the report says it.
struct ProfileWrite {
    enum class Fault {
        kNone,
        kInvalid,     // a name or value the file cannot hold (a line end...)
        kFolder,      // the folder cannot be made, opened or locked
        kReadOnly,    // the file is there and the user may not write it
        kUnreadable,  // the file is there and cannot be read, so it is not replaced
        kNotSaved,    // the new file could not be written or put in place (disk full...)
    };
    Fault fault = Fault::kNone;
    std::string why;
    bool ok() const { return fault == Fault::kNone; }
};

class Profile {
public:
    // `report` is told of every read or write that failed, with the file and
    // the reason; the settings code prints nothing by itself.
    explicit Profile(std::filesystem::path path, Reporter report = {});

    const std::filesystem::path& path() const { return path_; }

    // A missing file, section or key, and an empty value, give the default.
    int GetInt(std::string_view section, std::string_view key, int default_value) const;

    // Creates the folder, file, section or key as needed. The new file is
    // written beside the old one, flushed to disk and renamed over it, under
    // a lock, so a failed write leaves the old file whole and two programs
    // writing at once both keep their keys. Writing the value already there
    // leaves the file untouched. A file the user may not write is refused,
    // as an in-place writer would be, and a symbolic link keeps pointing at
    // the file it names. False, after a report, when it failed.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Sets every entry, in order, in one replace of the file, as WriteString
    // sets one: a reader sees all of them or none. Nothing is written when
    // one of them cannot be stored.
    ProfileWrite WriteKeys(const std::vector<ProfileEntry>& entries);

    // The file's whole text, for several reads from one state of the file;
    // empty text when there is no file (a failure is reported).
    std::string Load() const;

private:
    void Report(const std::string& message) const;

    std::filesystem::path path_;
    Reporter report_;
};

// Section/key lookups in a text Load() returned. The number, as GetInt
// reads it:
int ProfileInt(std::string_view text, std::string_view section, std::string_view key,
               int default_value);
// At most size - 1 characters of the value, or of the default for a missing
// section or key; a key that is there with an empty value reads as the
// empty text.
std::string ProfileString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view default_value, int size);

// Where the settings file lives: $XDG_CONFIG_HOME/tevla/TEVLA.INI, or
// ~/.config/tevla/TEVLA.INI when that variable is unset, empty or relative
// (a relative HOME counts as unset too: the account's home is used).
std::filesystem::path DefaultSettingsPath();

inline constexpr const char* kSettingsFileName = "TEVLA.INI";

}  // namespace tevla

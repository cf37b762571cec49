// SPDX-License-Identifier: MIT
#include "settings/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/atomic_file.h"
#include "common/text_file.h"
#include "settings/ini_text.h"

namespace tevla {

namespace fs = std::filesystem;

namespace {

std::string Errno(int err) { return std::strerror(err); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Makes the missing folders of `dir`, private to the user as the XDG base
// directory rules ask.
bool MakeFolders(const fs::path& dir, std::string& why) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return true;
    if (!MakeFolders(dir.parent_path(), why)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create folder " + dir.string() + ": " + Errno(errno);
        return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The temporary files of writes that never finished (killed between
// creating and renaming): "." + name + "." and six characters. Only called
// under the folder lock, when no other writer can be between the two.
void RemoveStaleTemporaries(const fs::path& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() == prefix.size() + 6 && file.compare(0, prefix.size(), prefix) == 0 &&
            entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
            fs::remove(entry.path(), ec);
        }
    }
}

// The settings text; empty text when there is no file yet.
std::optional<std::string> ReadSettingsText(const fs::path& path, std::string& why) {
    // A settings file is a few hundred bytes; anything this large is not one.
    constexpr std::size_t kMaxFileSize = 1 << 20;
    TextFileRead file = ReadSmallTextFile(path, kMaxFileSize);
    if (!file.text && file.missing) return std::string();
    why = std::move(file.why);
    return std::move(file.text);
}

}  // namespace

Profile::Profile(fs::path path, Reporter report)
    : path_(std::move(path)), report_(std::move(report)) {}

void Profile::Report(const std::string& message) const {
    if (report_) report_(message);
}

std::string Profile::Load() const {
    std::string why;
    std::optional<std::string> text = ReadSettingsText(path_, why);
    if (!text) {
        Report("cannot read settings file " + path_.string() + ": " + why + "; using defaults");
        return std::string();
    }
    return std::move(*text);
}

int Profile::GetInt(std::string_view section, std::string_view key, int default_value) const {
    return ProfileInt(Load(), section, key, default_value);
}

bool Profile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WriteKeys({{std::string(section), std::string(key), std::string(value)}}).ok();
}

ProfileWrite Profile::WriteKeys(const std::vector<ProfileEntry>& entries) {
    if (entries.empty()) return {};
    // A linked settings file stays linked: the file the link names is replaced.
    const fs::path target = ReplaceTarget(path_);
    std::string keys;
    for (const ProfileEntry& e : entries) {
        keys += (keys.empty() ? "[" : ", [") + e.section + "] " + e.key;
    }
    using Fault = ProfileWrite::Fault;
    const auto fail = [&](Fault fault, const std::string& why) {
        Report("cannot write " + keys + " to " + target.string() + ": " + why);
        return ProfileWrite{fault, why};
    };
    for (const ProfileEntry& e : entries) {
        if (const std::string why = ini::CheckWritable(e.section, e.key, e.value); !why.empty()) {
            return fail(Fault::kInvalid, why);
        }
    }

    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string why;
    if (!MakeFolders(dir, why)) return fail(Fault::kFolder, why);

    // The lock is on the folder, not the file: the file is replaced by
    // every write, and a lock on the old one would protect nothing.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return fail(Fault::kFolder, "cannot open folder: " + Errno(errno));
    bool locked = true;
    while (::flock(dir_fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Some network file systems cannot lock a folder; writing unlocked
        // there is better than never writing.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EBADF) {
            locked = false;
            break;
        }
        return fail(Fault::kFolder, "cannot lock folder: " + Errno(errno));
    }
    if (locked) RemoveStaleTemporaries(dir, target.filename().string());

    // Renaming over a read-only file would succeed where the folder is
    // writable, and quietly undo the user's chmod.
    if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT) {
        return fail(Fault::kReadOnly, Errno(errno) +
                                          " (the file is not writable; make it writable to keep "
                                          "this setting)");
    }

    // Never replace a file we could not read: its other keys would be lost.
    const std::optional<std::string> old_text = ReadSettingsText(target, why);
    if (!old_text) return fail(Fault::kUnreadable, "cannot read it: " + why);
    std::string new_text = *old_text;
    bool changed = false;
    for (const ProfileEntry& e : entries) {
        if (std::optional<std::string> text = ini::SetValue(new_text, e.section, e.key, e.value)) {
            new_text = std::move(*text);
            changed = true;
        }
    }
    if (!changed) return {};

    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;

    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) {
        return fail(Fault::kNotSaved, "cannot create a temporary file: " + Errno(errno));
    }
    const auto fail_and_remove = [&](const std::string& what) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(Fault::kNotSaved, what + ": " + Errno(err));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail_and_remove("cannot set mode");
    if (!WriteAll(fd.get(), new_text)) return fail_and_remove("write failed");
    if (::fsync(fd.get()) != 0) return fail_and_remove("flush to disk failed");
    if (::close(fd.release()) != 0) return fail_and_remove("close failed");
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail_and_remove("rename failed");
    ::fsync(dir_fd.get());  // makes the rename itself durable; the data is safe either way
    return {};
}

int ProfileInt(std::string_view text, std::string_view section, std::string_view key,
               int default_value) {
    const std::optional<std::string> value = ini::FindValue(text, section, key);
    if (!value || value->empty()) return default_value;
    return ini::ParseInt(*value);
}

std::string ProfileString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view default_value, int size) {
    if (size <= 0) return std::string();
    std::string value = ini::FindValue(text, section, key).value_or(std::string(default_value));
    if (value.size() > static_cast<std::size_t>(size - 1)) value.resize(size - 1);
    return value;
}

fs::path DefaultSettingsPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg == '/') {  // a relative value is to be ignored
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/";
        }
        base = fs::path(home) / ".config";
    }
    return base / "tevla" / kSettingsFileName;
}

}  // namespace tevla

// SPDX-License-Identifier: MIT
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tevla {

namespace fs = std::filesystem;

namespace {

// The characters of a temporary name's tail, as mkstemp's.
constexpr std::string_view kTailAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTailLength = 6;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, for the error close() reports (a delayed write error).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

fs::path FolderOf(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// The start of the names of `target`'s temporary files: "." + its name + "."
// where that and a tail fit in a name, else "." + a digest of the name + "."
// (FNV-1a, 64 bits), so that a name as long as the file system takes still
// gets its own temporaries.
std::string TempPrefix(const fs::path& target) {
    const std::string name = target.filename().string();
    long name_max = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    if (name.size() + 2 + kTailLength <= static_cast<std::size_t>(name_max)) {
        return "." + name + ".";
    }
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char digest[24];
    std::snprintf(digest, sizeof digest, ".%016llx.", static_cast<unsigned long long>(hash));
    return digest;
}

std::string RandomTail() {
    std::array<unsigned char, kTailLength> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // No entropy yet this early in boot: the time and the process still
        // make collisions rare, and a collision is only a retry.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                                  (static_cast<std::uint64_t>(::getpid()) << 32);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (mix >> (8 * i)) & 0xFF;
    }
    std::string tail;
    for (unsigned char b : bytes) tail += kTailAlphabet[b % kTailAlphabet.size()];
    return tail;
}

bool IsTempName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTailLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return name.substr(prefix.size()).find_first_not_of(kTailAlphabet) == std::string_view::npos;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Why(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Renames `temp` over `target`; on failure removes `temp`.
std::string RenameOver(const std::string& temp, const fs::path& target) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return {};
    const int err = errno;
    ::unlink(temp.c_str());
    return Why("cannot replace " + target.string(), err);
}

enum class Unnamed { kDone, kUnsupported };

// The text in a file with no name, which gets one only to be renamed.
// kUnsupported when this file system (or a kernel without /proc) cannot do
// it: the caller then uses a named temporary file.
Unnamed ReplaceUnnamed(const fs::path& target, std::string_view text, std::string& error) {
    const fs::path dir = FolderOf(target);
    Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        // EISDIR: a kernel that predates O_TMPFILE sees only O_DIRECTORY.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Unnamed::kUnsupported;
        error = Why("cannot create a temporary file in " + dir.string(), errno);
        return Unnamed::kDone;
    }
    if (::fchmod(fd.get(), 0644) != 0) {
        error = Why("cannot set the mode of a temporary file in " + dir.string(), errno);
        return Unnamed::kDone;
    }
    if (!WriteAll(fd.get(), text)) {
        error = Why("cannot write a temporary file in " + dir.string(), errno);
        return Unnamed::kDone;
    }
    // linkat() cannot replace a file, so the text gets a temporary name for
    // the instant before the rename. Linking through /proc needs no
    // capability, where AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    const std::string prefix = (dir / TempPrefix(target)).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = prefix + RandomTail();
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            error = RenameOver(temp, target);
            return Unnamed::kDone;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return Unnamed::kUnsupported;
        error = Why("cannot name a temporary file in " + dir.string(), errno);
        return Unnamed::kDone;
    }
    error = "cannot name a temporary file in " + dir.string() + ": every name tried is taken";
    return Unnamed::kDone;
}

std::string ReplaceNamed(const fs::path& target, std::string_view text) {
    const fs::path dir = FolderOf(target);
    std::string temp = (dir / (TempPrefix(target) + "XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return Why("cannot create a temporary file in " + dir.string(), errno);
    const auto fail = [&](const char* what) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Why(std::string(what) + " " + temp, err);
    };
    if (::fchmod(fd.get(), 0644) != 0) return fail("cannot set the mode of");
    if (!WriteAll(fd.get(), text)) return fail("cannot write");
    if (!fd.Close()) return fail("cannot write");
    return RenameOver(temp, target);
}

}  // namespace

fs::path ReplaceTarget(const fs::path& path) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path
    fs::path target = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec))) break;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.lexically_normal();
}

std::string ReplaceFile(const fs::path& path, std::string_view text, TempFile temp) {
    const fs::path target = ReplaceTarget(path);
    if (temp == TempFile::kUnnamedWherePossible) {
        std::string error;
        if (ReplaceUnnamed(target, text, error) == Unnamed::kDone) return error;
    }
    return ReplaceNamed(target, text);
}

void RemoveLeftoverTemporaries(const fs::path& path) {
    const fs::path target = ReplaceTarget(path);
    const std::string prefix = TempPrefix(target);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(FolderOf(target), ec)) {
        if (IsTempName(entry.path().filename().string(), prefix) &&
            fs::is_regular_file(entry.symlink_status(ec))) {
            fs::remove(entry.path(), ec);
        }
    }
}

}  // namespace tevla

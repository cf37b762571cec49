/*
 * Reads a whole file into memory, or fails with a reason in words. One descriptor serves both the
 * type check and the reading, so the file that was checked is the file that is read.
 */
#include "settings/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tevla {

std::optional<std::string> ReadSmallTextFile(const std::filesystem::path& path,
                                             std::size_t max_size, bool& missing,
                                             std::string& why) {
    missing = false;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
    // turn it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR counts as missing too: a folder in the path is really a file, so nothing can
        // exist below it.
        missing = errno == ENOENT || errno == ENOTDIR;
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else {
        const std::string too_large = "larger than " + std::to_string(max_size) + " bytes";
        text.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
            // Counted from the bytes read, not from st_size, which can be stale or 0 under /proc.
            // Exactly max_size bytes still pass.
            if (text->size() > max_size) {
                why = too_large;
                text.reset();
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

}  // namespace tevla

// SPDX-License-Identifier: MIT
#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevla {

// Opens the path, checks the type of what was opened, then reads pieces of up to 4096 bytes until
// end of file, an error or the size limit; a failure leaves no text and a reason in `why`.
TextFileRead ReadSmallTextFile(const std::filesystem::path& path, std::size_t max_size) {
    TextFileRead result;
    std::string& why = result.why;
    std::optional<std::string>& text = result.text;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, so the type check below
    // is reached.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.missing = errno == ENOENT || errno == ENOTDIR;
        why = std::strerror(errno);
        return result;
    }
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
            // Counts the bytes read, since st_size is not the real length for files under /sys.
            // With a limit of 5000, a second full piece makes 8192 and is refused; exactly 5000
            // passes.
            if (text->size() > max_size) {
                why = too_large;
                text.reset();
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace tevla

// SPDX-License-Identifier: MIT
// The port worker as the front ends' socket sees it: the real helper run
// as `tevla-lines port` on fake devices, spoken to datagram by datagram,
// requests of the wrong size and kind included; and its seccomp filter,
// each call made under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/helper_path.h"
#include "helper/worker_kinds.h"
#include "privilege/wire.h"
#include "raw_worker.h"
#include "temp_dir.h"

namespace tevla {
namespace {

using testing::RawWorker;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Tests the worker from two sides that share the files of FakeDevices. For its answers, RawWorker
// runs the helper on those files, and each datagram is checked for size before it is copied into a
// wire struct. For its filter, UnderThePortFilter forks the test process, puts the files at the
// worker's descriptor numbers, calls ConfineAs and makes a single call. The values expected of a
// read are bytes planted by FakeDevices, and the claims come from the guest's ioports fixture.
const std::filesystem::path kFixtures = TEVLA_FIXTURES;

struct FakeDevices {
    TempDir dir;
    FakeDevices() {
        // A port's address is its offset in the file, so 0x10000 bytes make 0xFFFF the last one
        // that can be read. Ports not set below read as 0xFF.
        std::string ports(0x10000, '\xFF');
        // With base 0x2F8 this is base+4, the MCR, and the next is base+6, the MSR. The value 0x0B
        // differs from both the 0xFF fill and a zeroed answer, so a test that sees it knows this
        // byte was read.
        ports[0x2FC] = '\x0B';
        ports[0x2FE] = '\xB0';
        ports[0x60] = '\x1C';
        WriteAll(dir / "port", ports);
        std::string mem(0x500, '\0');
        // The BIOS keeps its COM port addresses from 0x400, low byte first, so F8 02 is 0x02F8 for
        // COM1. The entries after it stay 0.
        mem[0x400] = '\xF8';
        mem[0x401] = '\x02';
        WriteAll(dir / "mem", mem);
        WriteAll(dir / "ioports", ReadAll(kFixtures / "ioports_guest"));
    }
    std::vector<std::string> Places() const {
        return {wire::kPortKind, "--port-device=" + (dir / "port").string(),
                "--mem-device=" + (dir / "mem").string(),
                "--ioports=" + (dir / "ioports").string()};
    }
};

// A read of one register, as the port reader asks for it; status -1 where
// no answer of that size came.
wire::PortAnswer Read(const RawWorker& worker, std::uint16_t address, std::uint16_t base) {
    wire::Request request{};
    request.sequence = 1;
    request.kind = wire::kPortByte;
    // The base travels with the address because the verdict depends on both: 0x60 is refused as
    // not needed with base 0x60, but as claimed with base 0x5C.
    request.port = wire::PortWord(address, base);
    wire::PortAnswer answer{};
    // Set before asking, so that a missing or wrongly sized answer cannot pass for a status of 0
    // left by the initializer.
    answer.head.status = -1;
    const std::string got = worker.Ask(&request, sizeof request);
    if (got.size() == sizeof answer) std::memcpy(&answer, got.data(), sizeof answer);
    return answer;
}

TEST(PortWorker, AnswersItsTwoRequestsAndRefusesEveryOtherStayingAlive) {
    FakeDevices dev;
    RawWorker worker(dev.Places());
    ASSERT_TRUE(worker.said_hello());
    ASSERT_EQ(worker.hello().status, wire::kSetUpDone) << "errno " << worker.hello().error;

    // A read it may make, one it may not and why, with the claimant.
    wire::PortAnswer mcr = Read(worker, 0x2FC, 0x2F8);
    EXPECT_EQ(mcr.head.status, wire::kPortRead);
    EXPECT_EQ(mcr.body.value, 0x0Bu);
    // 0x5C + 4 is 0x60, so the address passes as an MCR and only the keyboard's claim stops it.
    // The 0x2F8 read further down is the opposite case: nobody claims it, but base+0 is no
    // register the reader needs.
    const wire::PortAnswer keyboard = Read(worker, 0x60, 0x5C);
    EXPECT_EQ(keyboard.head.status, wire::kPortClaimed);
    EXPECT_EQ(keyboard.body.first, 0x60u);
    EXPECT_EQ(keyboard.body.last, 0x60u);
    EXPECT_STREQ(keyboard.body.claimant, "keyboard");
    EXPECT_EQ(keyboard.body.value, 0u) << "nothing read, nothing told";
    EXPECT_EQ(Read(worker, 0x2F8, 0x2F8).head.status, wire::kPortNotNeeded);

    // The COM table read at start, and how the devices opened.
    wire::Request table_request{};
    // Differs from the 1 that Read sends, so the check below shows that the answer carries this
    // request's own number.
    table_request.sequence = 77;
    table_request.kind = wire::kComTable;
    wire::ComTableAnswer table{};
    const std::string got = worker.Ask(&table_request, sizeof table_request);
    ASSERT_EQ(got.size(), sizeof table);
    std::memcpy(&table, got.data(), sizeof table);
    EXPECT_EQ(table.head.sequence, 77u);
    EXPECT_EQ(table.body.com[0], 0x02F8);
    EXPECT_EQ(table.body.port_error, 0);
    EXPECT_EQ(table.body.mem_error, 0);

    // Requests of another size or kind: refused, and it goes on.
    const struct {
        const char* what;
        std::size_t size;
        std::uint32_t kind;
    } wrong[] = {
        {"too short", 4, wire::kPortByte},
        {"too long", sizeof(wire::Request) + 8, wire::kPortByte},
        {"another worker's kind", sizeof(wire::Request), wire::kReport},
        {"no kind at all", sizeof(wire::Request), 999},
    };
    for (const auto& c : wrong) {
        std::vector<char> bytes(c.size, '\0');
        wire::Request request{};
        request.sequence = 5;
        request.kind = c.kind;
        // The same pair was read successfully above, so a refusal here can only come from the size
        // or the kind.
        request.port = wire::PortWord(0x2FC, 0x2F8);
        // Copies no more than fits: the 4-byte case sends just the start of the request, and the
        // long one ends in 8 zero bytes.
        std::memcpy(bytes.data(), &request, std::min(c.size, sizeof request));
        wire::PortAnswer answer{};
        const std::string got = worker.Ask(bytes.data(), bytes.size());
        ASSERT_EQ(got.size(), sizeof answer) << c.what;
        std::memcpy(&answer, got.data(), sizeof answer);
        EXPECT_EQ(answer.head.status, wire::kPortNotAsked) << c.what;
        EXPECT_EQ(answer.body.value, 0u) << c.what;
        EXPECT_TRUE(worker.Alive()) << c.what;
    }
    mcr = Read(worker, 0x2FC, 0x2F8);
    EXPECT_EQ(mcr.head.status, wire::kPortRead) << "still serving";
}

TEST(PortWorker, RefusesToStartInAnyOtherForm) {
    FakeDevices dev;
    std::vector<std::string> places = dev.Places();
    // The valid places stay in front, so nothing is lacking; what is wrong is the second
    // --port-device and the bare word after it.
    places.push_back("--port-device=/dev/null/extra");
    places.push_back("ttyS0");
    RawWorker worker(places);
    ASSERT_TRUE(worker.said_hello());
    EXPECT_EQ(worker.hello().status, wire::kNotItsForm);
}

// What became of a call made under the port worker's filter, with its
// devices pinned: the errno it returned (0 for success), or -1 when the
// filter killed the process for it.
int UnderThePortFilter(const FakeDevices& dev, long (*call)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Above every number they are pinned at, so that pinning one
        // cannot close another.
        const int port = ::fcntl(::open((dev.dir / "port").c_str(), O_RDONLY), F_DUPFD, 16);
        const int ioports = ::fcntl(::open((dev.dir / "ioports").c_str(), O_RDONLY), F_DUPFD, 16);
        int sockets[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets);
        // Moved up like the files, since socketpair may hand out one of the numbers about to be
        // overwritten.
        sockets[1] = ::fcntl(sockets[1], F_DUPFD, 16);
        ::dup2(sockets[1], wire::kSocketFd);
        ::dup2(port, wire::kPortDeviceFd);
        ::dup2(ioports, wire::kIoportsFd);
        ::close_range(wire::kIoportsFd + 1, ~0U, 0);
        ::close_range(0, wire::kSocketFd - 1, 0);
        // Has to come after the descriptors are laid out, because the filter kills openat and
        // close. The exit code 200 is above Linux's errno values, so a failed set-up is not taken
        // for a call's result.
        if (!ConfineAs(*KindNamed(wire::kPortKind))) ::_exit(200);
        // Any result of 0 or more counts as success, so a pread that returns 1 and a rewind that
        // returns 0 both end the child with 0.
        const long result = call();
        ::syscall(SYS_exit_group, result < 0 ? errno : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGSYS is the signal a seccomp kill ends with. A child that dies of another signal gives -3,
    // so a crash does not pass for the filter's work.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

constexpr int kKilled = -1;

TEST(WorkerFilters, LetThePortWorkerReadOneByteOfAPortAndItsClaimsAlone) {
    FakeDevices dev;
    // Static, because a lambda must capture nothing to become a plain function pointer, and it can
    // use a static local without capturing it.
    static char buffer[64];
    struct Case {
        const char* what;
        long (*call)();
        int expected;
    } const cases[] = {
        {"one byte of a port",
         [] { return ::syscall(SYS_pread64, wire::kPortDeviceFd, buffer, 1, 0x2FC); }, 0},
        {"the last port",
         [] { return ::syscall(SYS_pread64, wire::kPortDeviceFd, buffer, 1, 0xFFFF); }, 0},
        {"two bytes at once",
         [] { return ::syscall(SYS_pread64, wire::kPortDeviceFd, buffer, 2, 0x2FC); }, kKilled},
        {"past the ports",
         [] { return ::syscall(SYS_pread64, wire::kPortDeviceFd, buffer, 1, 0x10000); }, kKilled},
        {"a negative offset",
         [] { return ::syscall(SYS_pread64, wire::kPortDeviceFd, buffer, 1, -1L); }, kKilled},
        {"read of the ports at their offset",
         [] { return ::syscall(SYS_read, wire::kPortDeviceFd, buffer, 1); }, kKilled},
        {"a seek of the ports",
         [] { return ::syscall(SYS_lseek, wire::kPortDeviceFd, 0x60, SEEK_SET); }, kKilled},
        {"write to the ports", [] { return ::syscall(SYS_write, wire::kPortDeviceFd, buffer, 1); },
         kKilled},
        {"pwrite to the ports",
         [] { return ::syscall(SYS_pwrite64, wire::kPortDeviceFd, buffer, 1, 0x2FC); }, kKilled},
        {"read the claims",
         [] { return ::syscall(SYS_read, wire::kIoportsFd, buffer, sizeof buffer); }, 0},
        {"rewind them", [] { return ::syscall(SYS_lseek, wire::kIoportsFd, 0, SEEK_SET); }, 0},
        {"seek elsewhere in them",
         [] { return ::syscall(SYS_lseek, wire::kIoportsFd, 10, SEEK_SET); }, kKilled},
        {"pread the claims", [] { return ::syscall(SYS_pread64, wire::kIoportsFd, buffer, 1, 0); },
         kKilled},
        {"open anything", [] { return ::syscall(SYS_openat, AT_FDCWD, "/dev/port", O_RDONLY); },
         kKilled},
        {"ioctl", [] { return ::syscall(SYS_ioctl, wire::kPortDeviceFd, 0x5401, buffer); },
         kKilled},
        {"ioperm", [] { return ::syscall(SYS_ioperm, 0x60, 1, 1); }, kKilled},
        {"close", [] { return ::syscall(SYS_close, wire::kPortDeviceFd); }, kKilled},
    };
    for (const Case& c : cases) {
        // A new child for each case, since a filter cannot be lifted and a killed process makes no
        // further call. Unfiltered, the pread at 0x10000 would return 0 at the end of the file and
        // the writes would fail with EBADF on a read-only descriptor, so kKilled can only be the
        // filter's doing.
        EXPECT_EQ(UnderThePortFilter(dev, c.call), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tevla

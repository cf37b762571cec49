// SPDX-License-Identifier: MIT
// What a request to the privileged workers costs, against the same work
// done in this process: the kernel's report (a regular file of four port
// lines stands in for it), a borrow of a pty's descriptor from another
// process that holds it, and a scan for its holders. Only the ratios compare: this machine is
// shared. Needs CAP_SYS_ADMIN and CAP_SYS_PTRACE (root). Not a test: run
// build/bench/sampler_benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "privilege/sampler.h"
#include "words/english.h"

namespace {

using namespace tevla;
namespace fs = std::filesystem;

constexpr const char* kReport =
    "serinfo:1.0 driver revision:\n"
    "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DSR|CD\n"
    "1: uart:16550A port:000002F8 irq:3 tx:12 rx:0 RTS|CTS|DTR|DSR\n"
    "2: uart:unknown port:000003E8 irq:4\n"
    "3: uart:unknown port:000002E8 irq:3\n";

// A report file, a process holding a pty, and the sampler.
struct Setup {
    Setup() {
        char dir_template[] = "/tmp/tevla-bench-XXXXXX";
        dir = ::mkdtemp(dir_template);
        std::ofstream(dir / "serial") << kReport;
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        struct stat st {};
        ::fstat(slave, &st);
        rdev = st.st_rdev;
        ::pipe(go);
        holder = ::fork();
        if (holder == 0) {
            ::close(go[1]);
            char byte;
            (void)!::read(go[0], &byte, 1);
            ::_exit(0);
        }
        // A sysfs that lists the pty as a serial tty, as the workers ask.
        const std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
        fs::create_directories(dir / "class/tty");
        fs::create_directories(dir / "devices/pty/device/driver");
        fs::create_directories(dir / "dev/char");
        fs::create_symlink(dir / "class/tty", dir / "devices/pty/subsystem");
        fs::create_symlink(dir / "devices/pty", dir / "dev/char" / number);
        SamplerConfig config;
        config.report = dir / "serial";
        config.char_devices = dir / "dev/char";
        config.tty_class = dir / "class/tty";
        // A scan of a busy machine outlasts a tick's deadline: here it is
        // waited for, to be timed.
        config.deadline = config.scan_wait = config.first_scan_wait = std::chrono::seconds(10);
        sampler = Sampler::Start(config, why);
    }
    ~Setup() {
        sampler.reset();
        ::close(go[1]);
        ::waitpid(holder, nullptr, 0);
        ::close(slave);
        ::close(master);
        fs::remove_all(dir);
    }
    fs::path dir;
    int master = -1, slave = -1, go[2] = {-1, -1};
    pid_t holder = -1;
    dev_t rdev = 0;
    SamplerFaults why;
    std::unique_ptr<Sampler> sampler;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

bool Ready(benchmark::State& state) {
    if (Shared().sampler) return true;
    const SamplerFaults& why = Shared().why;
    state.SkipWithError(
        ("no sampler: " + ReportWhyText(why.report) + "; " + WorkerFaultText(why.borrow)).c_str());
    return false;
}

void ReportRequest(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        ReportAnswer answer = Shared().sampler->Report();
        if (answer.status != SamplerStatus::kOk) state.SkipWithError("report failed");
        benchmark::DoNotOptimize(answer.text.data());
    }
}
BENCHMARK(ReportRequest);

void ReportInProcess(benchmark::State& state) {
    const int report = ::open((Shared().dir / "serial").c_str(), O_RDONLY);
    std::string buffer(64 * 1024, '\0');
    for (auto _ : state) {
        ::lseek(report, 0, SEEK_SET);
        ssize_t size = 0, n = 0;
        while ((n = ::read(report, buffer.data() + size, buffer.size() - size)) > 0) size += n;
        std::string text(buffer.data(), static_cast<std::size_t>(size));
        benchmark::DoNotOptimize(text.data());
    }
    ::close(report);
}
BENCHMARK(ReportInProcess);

// A tty's lines through the holder its worker keeps.
void BorrowRequest(benchmark::State& state) {
    if (!Ready(state)) return;
    Setup& s = Shared();
    s.sampler->Tty(s.rdev, true);
    for (auto _ : state) {
        const BorrowResult result = s.sampler->Tty(s.rdev, false);
        // A pty has no modem lines: its driver answers ENOTTY.
        if (result.status != BorrowStatus::kLinesFailed) state.SkipWithError("borrow failed");
        benchmark::DoNotOptimize(result.tiocm);
    }
}
BENCHMARK(BorrowRequest);

void BorrowInProcess(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s.holder, 0));
        const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, s.slave, 0));
        ::close(pidfd);
        struct stat st {};
        ::fstat(copy, &st);
        int tiocm = 0;
        char counters[128];
        ::ioctl(copy, TIOCMGET, &tiocm);
        ::ioctl(copy, TIOCGICOUNT, counters);
        ::close(copy);
        benchmark::DoNotOptimize(tiocm);
    }
}
BENCHMARK(BorrowInProcess);

// A scan of this machine's processes for the tty's holders, by a worker,
// and the borrow after it.
void ScanRequest(benchmark::State& state) {
    if (!Ready(state)) return;
    Setup& s = Shared();
    for (auto _ : state) {
        const BorrowResult result = s.sampler->Tty(s.rdev, true);
        if (result.status != BorrowStatus::kLinesFailed) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(result.hidden);
    }
}
BENCHMARK(ScanRequest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

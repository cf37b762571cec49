// SPDX-License-Identifier: MIT
// What watching held ports costs, apart from the sampler's round trip: the
// scan for a tty's holders on a host of 500 processes with 20 descriptors
// each (a /proc of links to real devices, so every stat() is the system
// call it is), the same scan of this machine's own /proc, and a tick of
// one held port and of 32, with a sampler that answers at once. The scan
// runs only when a holder is lost or none is known, at most once a second;
// a tick with a known holder scans nothing. Not a test: run
// build/bench/held_benchmark.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "held/held_port.h"
#include "held/holder_scan.h"

namespace {

using namespace tevla;
namespace fs = std::filesystem;

dev_t DeviceOf(const char* path) {
    struct stat st {};
    ::stat(path, &st);
    return st.st_rdev;
}

// 500 processes of 20 descriptors: devices, regular files and dangling
// names (as sockets and pipes read), one process holding /dev/zero.
class FakeHost {
public:
    static constexpr int kProcesses = 500;
    static constexpr int kDescriptors = 20;

    FakeHost() {
        char pattern[] = "/tmp/tevla-held-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream(dir_ / "log") << "a log file\n";
        const std::string targets[] = {"/dev/null", "/dev/full", (dir_ / "log").string(),
                                       "socket:[12345]", "pipe:[67890]"};
        for (int pid = 1; pid <= kProcesses; ++pid) {
            const fs::path process = dir_ / std::to_string(pid);
            fs::create_directories(process / "fd");
            std::ofstream(process / "comm") << "process" << pid << "\n";
            for (int fd = 0; fd < kDescriptors; ++fd) {
                const std::string target =
                    pid == kProcesses / 2 && fd == 3 ? "/dev/zero" : targets[(pid + fd) % 5];
                fs::create_symlink(target, process / "fd" / std::to_string(fd));
            }
        }
    }
    ~FakeHost() { fs::remove_all(dir_); }
    const fs::path& path() const { return dir_; }

    static FakeHost& Get() {
        static FakeHost host;
        return host;
    }

private:
    fs::path dir_;
};

void BM_HolderScan_500Processes20Descriptors(benchmark::State& state) {
    const FakeHost& host = FakeHost::Get();
    const dev_t zero = DeviceOf("/dev/zero");
    std::size_t found = 0;
    for (auto _ : state) {
        const HolderScan scan = ScanHolders(host.path(), zero);
        found = scan.holders.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["holders"] = static_cast<double>(found);
    state.counters["descriptors/s"] =
        benchmark::Counter(static_cast<double>(FakeHost::kProcesses * FakeHost::kDescriptors),
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HolderScan_ThisMachinesProc(benchmark::State& state) {
    const dev_t zero = DeviceOf("/dev/zero");
    for (auto _ : state) benchmark::DoNotOptimize(ScanHolders("/proc", zero));
    int processes = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        processes += name.find_first_not_of("0123456789") == std::string::npos;
    }
    state.counters["processes"] = processes;
}

// A sampler that answers at once: the tick's own cost, without the round trip.
BorrowResult AnswerAtOnce(dev_t, bool) {
    static std::uint32_t changes = 0;
    ++changes;
    BorrowResult result;
    result.status = BorrowStatus::kOk;
    result.tiocm = 0x166;
    result.counted = true;
    result.counters.dsr = result.counters.dcd = changes;
    result.holder = 1;
    return result;
}

SerialTty ZeroTty(const std::string& name) {
    SerialTty tty;
    tty.name = name;
    tty.rdev = DeviceOf("/dev/zero");
    tty.driver = "ftdi_sio";
    return tty;
}

void BM_HeldPortTick(benchmark::State& state) {
    HeldPort port(ZeroTty("ttyUSB0"), FakeHost::Get().path());
    const Borrow borrow = &AnswerAtOnce;
    port.Tick(borrow);  // the one scan
    for (auto _ : state) benchmark::DoNotOptimize(port.Tick(borrow));
    state.counters["scans"] = port.scans();
}

void BM_HeldPortTick_32Ports(benchmark::State& state) {
    std::vector<HeldPort> ports;
    ports.reserve(32);
    for (int i = 0; i < 32; ++i) {
        ports.emplace_back(ZeroTty("ttyUSB" + std::to_string(i)), FakeHost::Get().path());
    }
    const Borrow borrow = &AnswerAtOnce;
    for (HeldPort& port : ports) port.Tick(borrow);
    for (auto _ : state) {
        for (HeldPort& port : ports) benchmark::DoNotOptimize(port.Tick(borrow));
    }
}

BENCHMARK(BM_HolderScan_500Processes20Descriptors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HolderScan_ThisMachinesProc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldPortTick)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HeldPortTick_32Ports)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

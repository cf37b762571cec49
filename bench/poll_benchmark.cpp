// SPDX-License-Identifier: MIT
// What a tick costs on real hardware: PollTick through the Linux reader,
// with regular files standing in for /dev/port and /dev/mem (a byte at
// offset N is port N), so that every read is the system call it is on a real
// machine. Reports the read system calls per tick, which must stay at the
// physical minimum: two one-byte reads for a UART port, none for the BIOS
// table (read once at start). Not a test: run build/bench/poll_benchmark.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "machines/linux_port_io.h"
#include "poll/signal_monitor.h"

namespace {

using namespace tevla;
namespace fs = std::filesystem;

// The read system calls this process has made (the kernel's own count).
long ReadSyscalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

struct FakeDevices {
    FakeDevices() {
        char dir_template[] = "/tmp/tevla-bench-XXXXXX";
        dir = ::mkdtemp(dir_template);
        std::string ports(0x10000, '\xFF');
        ports[0x32] = '\x80';
        ports[0x33] = '\x1F';
        ports[0x2DC] = ports[0x3FC] = '\x0B';
        ports[0x2DE] = ports[0x3FE] = '\xB0';
        std::ofstream(dir / "port", std::ios::binary) << ports;
        std::string mem(0x500, '\0');
        mem[0x400] = '\xF8';
        mem[0x401] = '\x03';
        std::ofstream(dir / "mem", std::ios::binary) << mem;
        paths = {dir / "port", dir / "mem", dir / "lockdown", dir / "tty"};
    }
    ~FakeDevices() { fs::remove_all(dir); }
    fs::path dir;
    DevicePaths paths;
};

void PollTickWith(benchmark::State& state, PortSettings settings) {
    FakeDevices devices;
    LinuxPortIo io(devices.paths);
    io.Prepare({});
    LampBoard board;
    LineSources sources{.io = &io};
    SignalMonitor monitor(settings, sources, board);
    const long before = ReadSyscalls();
    for (auto _ : state) {
        monitor.PollTick();
        benchmark::DoNotOptimize(board);
    }
    state.counters["reads/tick"] = benchmark::Counter(static_cast<double>(ReadSyscalls() - before) /
                                                      static_cast<double>(state.iterations()));
}

void BM_PollTick_BuiltinPort(benchmark::State& s) { PollTickWith(s, {0, 0, "03F8", 0, "02D8"}); }
void BM_PollTick_CardPort(benchmark::State& s) { PollTickWith(s, {0, 0, "03F8", 1, "02D8"}); }
void BM_PollTick_ComPort(benchmark::State& s) { PollTickWith(s, {1, 0, "03F8", 0, "02D8"}); }
void BM_PollTick_AbsentComPort(benchmark::State& s) { PollTickWith(s, {1, 2, "03F8", 0, "02D8"}); }

BENCHMARK(BM_PollTick_BuiltinPort);
BENCHMARK(BM_PollTick_CardPort);
BENCHMARK(BM_PollTick_ComPort);
BENCHMARK(BM_PollTick_AbsentComPort);

}  // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// What a tick costs on real hardware: PollTick through the Linux reader and
// its port worker, with regular files standing in for /dev/port and
// /dev/mem (a byte at offset N is port N) and for /proc/ioports, so that
// every read is the system call it is on a real machine. Reports the port
// worker's read system calls per tick, which must stay at the physical
// minimum: two one-byte reads for a UART port, none for the BIOS table
// (read once at start), and a look at the claims once a second. Not a
// test: run build/bench/poll_benchmark (as root, to see into the worker).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "machines/linux_port_io.h"
#include "poll/signal_monitor.h"
#include "privilege/port_reader.h"
#include "words/english.h"

namespace {

using namespace tevla;
namespace fs = std::filesystem;

// The read system calls the process `pid` has made (the kernel's own count).
long ReadSyscalls(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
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
        std::ofstream(dir / "ioports") << "0000-0cf7 : PCI Bus 0000:00\n"
                                          "  0060-0060 : keyboard\n"
                                          "0d00-ffff : PCI Bus 0000:00\n";
        paths = {dir / "port", dir / "mem", dir / "lockdown", dir / "tty"};
        paths.ioports = dir / "ioports";
    }
    ~FakeDevices() { fs::remove_all(dir); }
    fs::path dir;
    DevicePaths paths;
};

void PollTickWith(benchmark::State& state, PortSettings settings) {
    FakeDevices devices;
    PortReaderConfig config;
    config.port_device = devices.paths.port;
    config.mem_device = devices.paths.mem;
    config.ioports = devices.paths.ioports;
    WorkerFault why;
    int error = 0;
    const auto worker = PortReader::Start(config, why, error);
    if (!worker) {
        state.SkipWithError(WorkerFaultText(why).c_str());
        return;
    }
    LinuxPortIo io(worker.get(), why, error, devices.paths);
    io.Prepare({});
    LampBoard board;
    LineSources sources{.io = &io};
    SignalMonitor monitor(settings, sources, board);
    const long before = ReadSyscalls(worker->pid());
    for (auto _ : state) {
        monitor.PollTick();
        benchmark::DoNotOptimize(board);
    }
    state.counters["reads/tick"] =
        benchmark::Counter(static_cast<double>(ReadSyscalls(worker->pid()) - before) /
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

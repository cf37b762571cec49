// PollTick for each reader against an in-memory machine, and the register
// reads each tick makes. Not a test: run build/bench/poll_benchmark.
#include <benchmark/benchmark.h>

#include <array>

#include "monitor/signal_monitor.h"

namespace {

using namespace tevla;

class MemoryPortIo : public PortIo {
public:
    MemoryPortIo() {
        ports_.fill(0xFF);
        ports_[0x32] = 0x80;
        ports_[0x33] = 0x1F;
        ports_[0x2DC] = ports_[0x3FC] = 0x0B;
        ports_[0x2DE] = ports_[0x3FE] = 0xB0;
    }
    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override {
        ++reads;
        return ports_[port];
    }
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override {
        ++reads;
        return offset == 0 ? std::uint16_t{0x3F8} : std::uint16_t{0};
    }
    std::int64_t reads = 0;

private:
    std::array<std::uint8_t, 0x10000> ports_{};
};

void PollTickWith(benchmark::State& state, PortSettings settings) {
    MemoryPortIo io;
    LampBoard board;
    SignalMonitor monitor(settings, io, board);
    for (auto _ : state) {
        monitor.PollTick();
        benchmark::DoNotOptimize(board);
    }
    state.counters["reads/tick"] =
        benchmark::Counter(static_cast<double>(io.reads) / static_cast<double>(state.iterations()));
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

// SPDX-License-Identifier: MIT
// What a tick costs the window: the poll and the repaint of the one lamp
// that changed (RUN), on Qt's offscreen platform. Not a test: run
// build/bench/window_tick_benchmark.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <QApplication>
#include <QCoreApplication>

#include "forms/program.h"
#include "machines/sim_port_io.h"

namespace {

using namespace tevla;

// Steady lines on the built-in port: only RUN changes from tick to tick.
class SteadyPort : public PortIo {
public:
    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override {
        return port == 0x32 ? std::uint8_t{0x80} : std::uint8_t{0x1F};
    }
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t) override { return std::uint16_t{0}; }
};

void BM_WindowTick_OneLampRepainted(benchmark::State& state) {
    SteadyPort io;
    const std::filesystem::path settings =
        std::filesystem::temp_directory_path() / "tevla-bench.ini";
    LineSources sources{.io = &io};
    Program program(sources, settings, {});
    program.Form1->Timer1->stop();  // the benchmark drives the ticks
    program.Form1->show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        program.Form1->Timer1Timer();
        QCoreApplication::processEvents();  // the event loop repaints the changed lamp
    }
}

BENCHMARK(BM_WindowTick_OneLampRepainted);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

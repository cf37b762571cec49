// SPDX-License-Identifier: MIT
#include "cli/watcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/event_lines.h"
#include "cli/metrics_text.h"
#include "cli/start_notes.h"
#include "cli/tty_list.h"
#include "common/atomic_file.h"
#include "common/report.h"
#include "tevla_version.h"
#include "words/english.h"

namespace tevla {

Watcher::Watcher(const CliOptions& options, LineSources& sources, Reporter warn, VcdFile* vcd)
    : options_(options),
      sources_(sources),
      warn_(std::move(warn)),
      ports_(PortsOf(sources)),
      trace_(*sources.io, stderr),
      plain_io_(sources.io),
      plain_borrow_(sources.borrow),
      plain_openers_(sources.openers),
      vcd_file_(vcd) {
    // A pulse's mark lasts half a poll interval: seen beside the lines at
    // any zoom, and over before the next poll can raise another.
    if (vcd_file_) {
        vcd_.emplace(std::string("tevla-cli ") + kTevlaVersion, options_.interval_ms * 1000 / 2);
    }
    if (options_.trace) {
        sources_.io = &trace_;
        sources_.borrow =
            TraceBorrow(plain_borrow_, sources_.paths.tty_class, stderr, WorkerFaultText);
        for (auto& [tty, opener] : sources_.openers) {
            traced_openers_.push_back(
                std::make_unique<TracePortOpener>(*opener, tty, stderr, WorkerFaultText));
            opener = traced_openers_.back().get();
        }
        if (const std::string_view note = ComTableNote(sources_.com_table); !note.empty()) {
            std::fprintf(stderr, "# COM base addresses from the %.*s\n", int(note.size()),
                         note.data());
        }
        if (sources_.kernel) sources_.kernel->set_trace(stderr, ReportWhyText);
    }
    if (options_.list) return;
    if (options_.ports.empty()) {
        profile_.emplace(options_.common.config.value_or(DefaultSettingsPath()), warn_);
        stamp_ = FileStamp::Of(profile_->path());
        const std::string text = profile_->Load();
        nothing_chosen_ = sources_.machine == MachineKind::kHardware &&
                          ProfileInt(text, key::kTypes, key::kOs, -1) == -1 &&
                          ProfileInt(text, key::kDos, key::kPort, -1) == -1 &&
                          ProfileInt(text, key::kDosv, key::kPort, -1) == -1;
        watches_.push_back(std::make_unique<Watch>());
        ReadPortSettings(*profile_, watches_.back()->settings);
    } else {
        for (const PortSpec& spec : options_.ports) {
            watches_.push_back(std::make_unique<Watch>());
            watches_.back()->settings = spec.settings;
            watches_.back()->tty = spec.tty;
        }
    }
    for (auto& watch : watches_) {
        watch->monitor = std::make_unique<SignalMonitor>(watch->settings, sources_, watch->board,
                                                         ReportNewsTo(warn_));
        if (!watch->tty.empty()) watch->monitor->WatchTty(watch->tty);
    }
    // Lamp lines unless only the log or the metrics file was asked for.
    lamp_lines_ = !options_.events && !options_.metrics;
    in_place_ = lamp_lines_ && !options_.plain &&
                WantsColour(::isatty(STDOUT_FILENO), std::getenv("NO_COLOR"), std::getenv("TERM"));
}

Watcher::~Watcher() {
    sources_.io = plain_io_;
    sources_.borrow = plain_borrow_;
    sources_.openers = plain_openers_;
    if (sources_.kernel) sources_.kernel->set_trace(nullptr);
}

int Watcher::Run(const volatile std::sig_atomic_t& stop) {
    // Temporaries a killed run of ours left beside the metrics file.
    if (options_.metrics) RemoveLeftoverTemporaries(*options_.metrics);
    timespec deadline = Now(CLOCK_MONOTONIC);
    for (long tick = 1; !stop; ++tick) {
        FollowSettings();
        // One view of the machine for the tick; each port read once.
        sources_.BeginTick();
        for (auto& watch : watches_) watch->monitor->PollLamps();
        ++polls_;
        // The poll's one instant: its changes' time in the log and the trace.
        const Instant poll{Now(CLOCK_REALTIME), Now(CLOCK_MONOTONIC)};
        last_poll_ = poll.realtime;
        for (auto& watch : watches_) Tell(*watch);

        const std::vector<PortTick> ticks = Ticks(poll);
        std::string out = Events(ticks, poll);
        if (lamp_lines_) out += LampLines(tick);
        if (!out.empty() && !Emit(out)) return 1;
        if (vcd_ && !WriteVcd(vcd_->Poll(ticks, poll))) return 1;
        if (options_.metrics) {
            if (const std::string error = WriteMetrics(); !error.empty()) {
                warn_("cannot write the metrics: " + error);
                return 1;
            }
        }
        if (options_.count != 0 && tick >= options_.count) break;
        deadline = NextDeadline(deadline, options_.interval_ms, Now(CLOCK_MONOTONIC));
        SleepUntil(deadline, stop);
    }
    if (in_place_ && !Emit("\n")) return 1;
    if (vcd_ && !WriteVcd(vcd_->End({Now(CLOCK_REALTIME), Now(CLOCK_MONOTONIC)}))) return 1;
    // A script that asked for a count of polls learns that what it read of
    // a port named was no reading at all.
    if (options_.count != 0 && !options_.ports.empty()) {
        for (const auto& watch : watches_) {
            if (PortAbsent(watch->monitor->reading())) return kExitPortAbsent;
        }
    }
    return 0;
}

int Watcher::List() { return Emit(ListSerialTtys(sources_)) ? 0 : 1; }

void Watcher::FollowSettings() {
    if (!profile_) return;
    if (const FileStamp now = FileStamp::Of(profile_->path()); !(now == stamp_)) {
        stamp_ = now;
        ReadPortSettings(*profile_, watches_.front()->settings);
    }
}

// Which port each is and where its lines came from, from what this tick
// read, told when the port is first watched and again when the settings
// file moves it; the monitor itself tells when the port's source changes.
void Watcher::Tell(Watch& watch) {
    const Reading& reading = watch.monitor->reading();
    if (reading.transient) return;  // a failed tick changes nothing to tell
    if (watch.monitor->port_name() == watch.told_port && !watch.told.empty()) return;
    watch.told_port = watch.monitor->port_name();
    if (std::string told = WatchingSentence(reading, sources_.com_table, sources_.machine);
        told != watch.told) {
        watch.told = std::move(told);
        std::fprintf(stderr, "%s\n", ForStderr(watch.told).c_str());
    }
    // A watch that runs on waits for a tty that may come (an adapter plugged
    // in): said once, beside the reason its lamps are silver.
    if (options_.count == 0 && !watch.awaited_told &&
        reading.why.kind == ReadFault::Kind::kNoSuchTty) {
        watch.awaited_told = true;
        warn_(AwaitedTtyText(watch.monitor->port_name()));
    }
    // The device is spoken of only where the port's lamps need it.
    if (const Outlook outlook = OutlookOf(reading, ports_);
        !device_told_ && outlook.device.refusal != DeviceRefusal::kNone) {
        device_told_ = true;
        std::string notice = DeviceText(outlook.device);
        if (sources_.kernel && sources_.kernel->available()) {
            notice +=
                "; the ports the kernel drives are read through its report: 'tevla-cli --list' "
                "shows them";
        }
        warn_(notice);
    }
    if (nothing_chosen_) {
        nothing_chosen_ = false;
        LineSources look = sources_;  // untraced: the look is not one of the reads
        look.io = plain_io_;
        look.borrow = plain_borrow_;
        look.openers = plain_openers_;
        warn_(NothingChosenNote(profile_->path(), ReadableSerialTtys(look)));
    }
}

std::vector<PortTick> Watcher::Ticks(const Instant& poll) {
    std::vector<PortTick> ticks;
    for (auto& watch : watches_) {
        if (watch->monitor->port_name() != watch->history_port) {
            // Another port: its history starts now, with its states.
            watch->history_port = watch->monitor->port_name();
            watch->history.Restart();
        }
        PortTick& tick = ticks.emplace_back();
        tick.port = watch->Name();
        tick.started = !watch->history.started();
        const Reading& reading = watch->monitor->reading();
        // A port TEVLA opened: each edge at the time it was seen, before
        // the tick's own changes.
        for (const TimedEdge& edge : reading.edges) {
            if (const auto change = watch->history.Edge(edge.line, edge.to, edge.monotonic)) {
                tick.changes.push_back({{edge.realtime, edge.monotonic}, *change});
            }
        }
        for (const auto& change : watch->history.Update(reading.lines, poll.monotonic)) {
            tick.changes.push_back({poll, change});
        }
        tick.pulses = watch->history.CountPulses(reading.unseen);
        tick.states = watch->history.lines();
    }
    return ticks;
}

std::string Watcher::Events(const std::vector<PortTick>& ticks, const Instant& poll) const {
    if (!options_.events) return {};
    std::string out;
    for (const PortTick& tick : ticks) out += TickEvents(options_.event_format, tick, poll);
    return out;
}

// Appends one poll's piece of the trace; a failed write ends the program
// with status 1, as a failed write of the other outputs does.
bool Watcher::WriteVcd(const std::string& text) const {
    if (text.empty()) return true;
    const std::string error = vcd_file_->Append(text);
    if (error.empty()) return true;
    warn_("cannot write the VCD trace: " + error);
    return false;
}

std::string Watcher::LampLines(long tick) const {
    std::string out;
    // On a terminal the lines are rewritten in place: back up over all but
    // the first of the last tick's.
    if (in_place_ && tick > 1 && watches_.size() > 1) {
        out += "\033[" + std::to_string(watches_.size() - 1) + "A";
    }
    const bool named = !options_.ports.empty();
    for (std::size_t i = 0; i < watches_.size(); ++i) {
        const std::string prefix = named ? watches_[i]->Name() + " " : "";
        if (in_place_) {
            out += ColourLine(watches_[i]->board, prefix);
            if (i + 1 < watches_.size()) out += "\n";
        } else {
            out += prefix + PlainLine(watches_[i]->board) + "\n";
        }
    }
    return out;
}

std::string Watcher::WriteMetrics() const {
    std::vector<PortMetrics> ports;
    for (const auto& watch : watches_) {
        const Reading& reading = watch->monitor->reading();
        PortMetrics port{
            reading.port,  &watch->history,        SourceName(reading.source, sources_.machine),
            reading.bytes, reading.never_readable, reading.between_polls};
        port.absent = PortAbsent(reading);
        port.watched.name = watch->Name();
        ports.push_back(std::move(port));
    }
    return ReplaceFile(*options_.metrics,
                       MetricsText(ports, {polls_, last_poll_, options_.interval_ms}));
}

// Writes all of `text` to standard output now. A write that fails (a full
// disk, a closed descriptor, a reader gone) ends the program with status 1:
// a monitor whose output goes nowhere must not seem to work.
bool Watcher::Emit(const std::string& text) const {
    if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return true;
    warn_(std::string("cannot write to standard output: ") + std::strerror(errno));
    return false;
}

}  // namespace tevla

// SPDX-License-Identifier: MIT
#include "cli/vcd_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "cli/event_lines.h"
#include "common/error_text.h"

namespace tevla {

namespace {

// The input lines that can pulse unseen, in the order of their marks.
constexpr std::array<Signal, 4> kPulsing = {Signal::kCts, Signal::kDsr, Signal::kDcd, Signal::kRi};

std::size_t LineWire(Signal s) { return static_cast<std::size_t>(s); }

std::optional<std::size_t> PulseWire(Signal s) {
    for (std::size_t i = 0; i < kPulsing.size(); ++i) {
        if (kPulsing[i] == s) return kAllSignals.size() + i;
    }
    return std::nullopt;
}

char Value(Line line) {
    switch (line) {
        case Line::kOn:
            return '1';
        case Line::kOff:
            return '0';
        case Line::kUnreadable:
            break;
    }
    return 'x';
}

long long MicrosBetween(const timespec& from, const timespec& to) {
    const long long ns = (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000000LL +
                         (static_cast<long long>(to.tv_nsec) - from.tv_nsec);
    // Whole microseconds, rounded down also before the origin.
    return ns >= 0 ? ns / 1000 : -((-ns + 999) / 1000);
}

}  // namespace

VcdTrace::VcdTrace(std::string version, long long mark_us)
    : version_(std::move(version)), mark_us_(std::max(1LL, mark_us)) {}

std::string VcdTrace::ScopeName(std::string_view port) {
    std::string name;
    for (const char c : port) {
        const bool word =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        name += word ? c : '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(0, "port_");
    return name;
}

std::string VcdTrace::Code(std::size_t port, std::size_t wire) {
    // The printable characters but the blank, '!' to '~', as digits.
    std::size_t n = port * kWires + wire;
    std::string code;
    do {
        code += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n > 0);
    return code;
}

long long VcdTrace::Micros(const Instant& at) const { return MicrosBetween(origin_, at.monotonic); }

std::string VcdTrace::Header(const std::vector<PortTick>& ports, const Instant& poll) {
    std::string out = "$date " + LocalTimestamp(poll.realtime, true) + " $end\n";
    out += "$version " + version_ + " $end\n";
    out += "$comment x: the line cannot be read. <LINE>_pulse: 1 for " + std::to_string(mark_us_) +
           " us from a poll that counted changes of the line that no poll saw. $end\n";
    out += "$timescale 1us $end\n";
    std::vector<std::string> scopes;
    for (std::size_t p = 0; p < ports.size(); ++p) {
        // Two names that read alike once made a scope name stay two scopes.
        std::string scope = ScopeName(ports[p].port);
        for (int n = 2; std::find(scopes.begin(), scopes.end(), scope) != scopes.end(); ++n) {
            scope = ScopeName(ports[p].port) + "_" + std::to_string(n);
        }
        scopes.push_back(scope);
        out += "$scope module " + scope + " $end\n";
        for (const Signal s : kAllSignals) {
            out += "$var wire 1 " + Code(p, LineWire(s)) + " " + std::string(SignalName(s)) +
                   " $end\n";
        }
        for (const Signal s : kPulsing) {
            out += "$var wire 1 " + Code(p, *PulseWire(s)) + " " + std::string(SignalName(s)) +
                   "_pulse $end\n";
        }
        out += "$upscope $end\n";
    }
    out += "$enddefinitions $end\n#0\n$dumpvars\n";
    values_.assign(ports.size(), {});
    falls_.assign(ports.size(), {});
    for (auto& port : falls_) port.fill(-1);
    for (std::size_t p = 0; p < ports.size(); ++p) {
        for (const Signal s : kAllSignals) values_[p][LineWire(s)] = Value(ports[p].states[s]);
        for (const Signal s : kPulsing) values_[p][*PulseWire(s)] = '0';
        // Pulses counted by the first poll, where a source counts from
        // before it: marks from time 0.
        for (const LineHistory::Pulse& pulse : ports[p].pulses) {
            if (const auto wire = PulseWire(LampSignal(pulse.lamp))) {
                values_[p][*wire] = '1';
                falls_[p][*wire] = mark_us_;
            }
        }
        for (std::size_t w = 0; w < kWires; ++w) {
            out += values_[p][w] + Code(p, w) + "\n";
        }
    }
    return out + "$end\n";
}

std::string VcdTrace::Poll(const std::vector<PortTick>& ports, const Instant& poll) {
    if (!started_) {
        started_ = true;
        origin_ = poll.monotonic;
        written_us_ = 0;
        // The first poll's changes, if any, are in its states already.
        return Header(ports, poll);
    }
    std::vector<Entry> entries;
    const long long at_poll = Micros(poll);
    Falls(at_poll, entries);
    for (std::size_t p = 0; p < ports.size() && p < values_.size(); ++p) {
        const PortTick& tick = ports[p];
        if (tick.started) {
            // Another port in this scope (the settings file's choice moved):
            // its states, from this poll on.
            for (const Signal s : kAllSignals) {
                entries.push_back({at_poll, p, LineWire(s), Value(tick.states[s])});
            }
        }
        for (const TimedChange& timed : tick.changes) {
            entries.push_back({Micros(timed.at), p, LineWire(LampSignal(timed.change.lamp)),
                               Value(timed.change.to)});
        }
        for (const LineHistory::Pulse& pulse : tick.pulses) {
            const auto wire = PulseWire(LampSignal(pulse.lamp));
            if (!wire) continue;  // an output: nothing counts its changes
            entries.push_back({at_poll, p, *wire, '1'});
            // Its end is written with the next poll, at its time, so that
            // the edges timed until then need not wait behind it.
            falls_[p][*wire] = at_poll + mark_us_;
        }
    }
    return Write(entries, at_poll);
}

void VcdTrace::Falls(long long now, std::vector<Entry>& entries) {
    for (std::size_t p = 0; p < falls_.size(); ++p) {
        for (std::size_t w = 0; w < kWires; ++w) {
            long long& fall = falls_[p][w];
            if (fall < 0) continue;
            // A poll sooner than the mark is long (after a late one) ends it.
            entries.push_back({std::min(fall, now), p, w, '0'});
            fall = -1;
        }
    }
}

std::string VcdTrace::Write(std::vector<Entry>& entries, long long until) {
    // Each port's changes come in their order; several ports', and a port's
    // edges against its poll, are put in the order of time here.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.us < b.us; });
    std::string out;
    const auto stamp = [&](long long us) {
        if (us <= written_us_) return;
        written_us_ = us;
        out += "#" + std::to_string(us) + "\n";
    };
    for (const Entry& e : entries) {
        char& value = values_[e.port][e.wire];
        if (value == e.value) continue;
        stamp(e.us);
        value = e.value;
        out += e.value + Code(e.port, e.wire) + "\n";
    }
    // The poll's own time last: the trace reaches the poll even where
    // nothing changed, and readers that show a value only up to the next
    // time (sigrok) show the poll's changes up to here.
    stamp(until);
    return out;
}

std::string VcdTrace::End(const Instant& end) {
    if (!started_) return {};
    const long long at_end = Micros(end);
    std::vector<Entry> entries;
    Falls(at_end, entries);
    return Write(entries, at_end);
}

VcdFile::VcdFile(std::filesystem::path path)
    : path_(std::move(path)), page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) error_ = "cannot open " + path_.string() + ": " + ErrorText(errno);
}

VcdFile::~VcdFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string VcdFile::Append(std::string_view piece) {
    std::string padded;
    std::string_view text = piece;
    const std::size_t used = static_cast<std::size_t>(size_ % page_);
    if (used != 0 && used + piece.size() > page_ && piece.size() <= page_) {
        padded.assign(page_ - used - 1, ' ');
        padded += '\n';
        padded.append(piece);
        text = padded;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            return "cannot write " + path_.string() + ": " + ErrorText(n < 0 ? errno : ENOSPC);
        }
        size_ += static_cast<unsigned long long>(n);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tevla

// SPDX-License-Identifier: MIT
#include "poll/open_life.h"

namespace tevla {

OpenLife::OpenLife(const SerialTty& tty, PortOpener& opener, std::filesystem::path proc,
                   bool beside_hidden)
    : port_(tty, opener), proc_(std::move(proc)), beside_hidden_(beside_hidden) {}

void OpenLife::Tell(PortNews news, PortNews::Kind kind, bool& told, const NewsReporter& report) {
    if (told) return;
    told = true;
    news.kind = kind;
    if (report) report(news);
}

const OpenedSample* OpenLife::Tick(const HeldSample& held, const std::string& port,
                                   const NewsReporter& report) {
    PortNews news;
    news.port = port;
    if (held.holder) news.holder = HolderName(*held.holder);
    if (port_.open()) {
        const OpenedSample& sample = port_.Tick();
        if (held.fault == HeldFault::kNone) {
            Tell(news, PortNews::Kind::kAlsoHeld, told_also_held_, report);
        }
        // Known only once its waiter has tried.
        if (sample.wait_error != 0 && !(port_.news() && port_.news()->wait_error != 0)) {
            news.opened.wait_error = sample.wait_error;
            Tell(news, PortNews::Kind::kNotTimed, told_not_timed_, report);
        }
        return &sample;
    }
    if (held.fault != HeldFault::kNotHeld || held.transient) {
        // Somebody holds it (or may: the scan is under way): its lines come
        // through the holder, as without --open.
        if (held.holder) {
            if (held.fault == HeldFault::kNone) news.now = LineSource::kHolder;
            Tell(news, PortNews::Kind::kOpensNothing, told_opens_nothing_, report);
        }
        return nullptr;
    }
    // Nobody TEVLA can see holds it; one it cannot see may (or one outside
    // its pid namespace), and opening would raise the lines under that
    // program: nothing is opened then, unless the user asked for it.
    UnseenHolders unseen;
    if (held.hidden > 0 || !held.sees_every_process) {
        // Named afresh only for another pid: the same process is looked at once.
        if (named_.pid != held.hidden_pid) named_ = LookAtHidden(proc_, held.hidden_pid);
        unseen = {named_, held.hidden, !held.sees_every_process, held.could_see_more, held.remedy};
        if (!beside_hidden_) {
            port_.MayBeHeld(unseen);
            return &port_.sample();
        }
    }
    if (port_.Open()) {
        news.opened = *port_.news();
        news.unseen = unseen;
        bool told = false;  // at each open: each raises the lines again
        Tell(news, PortNews::Kind::kOpened, told, report);
        told_not_timed_ = news.opened.wait_error != 0;
    }
    return &port_.sample();
}

void OpenLife::Read(const Reading& now, const NewsReporter& report) {
    // Silver, the watching line gives the reason; read through another
    // source, only this says that --open did nothing.
    if (port_.open() || port_.sample().status != OpenedStatus::kMayBeHeld ||
        now.source == LineSource::kNone || now.transient) {
        return;
    }
    PortNews news;
    news.port = now.port.name;
    news.now = now.source;
    news.unseen = port_.sample().unseen;
    Tell(std::move(news), PortNews::Kind::kMayBeHeld, told_may_be_held_, report);
}

}  // namespace tevla

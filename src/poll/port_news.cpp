// SPDX-License-Identifier: MIT
#include "poll/port_news.h"

namespace tevla {

NewsStep NewsOf(const NewsMemory& last, const Reading& now, const ReportWhy& kernel_ended) {
    NewsStep step;
    // A source that failed this once is a failed tick, not a new source.
    if (now.transient) {
        step.next = last;
        return step;
    }
    step.next = {true, now.source, now.why};
    if (!last.sourced) return step;
    PortNews news;
    news.port = now.port.name;
    news.before = last.source;
    news.now = now.source;
    news.why = now.why;
    // Still unreadable, for another reason: a holder came and was refused,
    // say. (A COM port with no address has its watching line say it; a
    // selection that cannot be used, its own news.)
    if (now.source == LineSource::kNone && last.source == LineSource::kNone &&
        !(now.why == last.why) && now.why.kind != ReadFault::Kind::kNone &&
        now.why.kind != ReadFault::Kind::kNoAddress &&
        now.why.kind != ReadFault::Kind::kSelection) {
        news.kind = PortNews::Kind::kStillUnreadable;
        step.news.push_back(news);
    }
    if (now.source != last.source) {
        news.kind = PortNews::Kind::kSourceChanged;
        // Why the kernel's report is gone, when it is: the sampler ended.
        if (news.before == LineSource::kKernel) news.kernel_ended = kernel_ended;
        step.news.push_back(std::move(news));
    }
    return step;
}

bool PulsesGoUnseen(const Reading& now) {
    if (now.source != LineSource::kHolder && now.source != LineSource::kOpened) return false;
    return now.between_polls == BetweenPolls::kNotSeen ||
           now.between_polls == BetweenPolls::kTimedWithOpen;
}

}  // namespace tevla

// SPDX-License-Identifier: MIT
// The English of why a held port could not be read, made from its facts
// alone: each fact changes the words it should, and only those.
#include <gtest/gtest.h>
#include <linux/capability.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "words/english.h"

namespace tevla {
namespace {

// Checks the English that the word functions make from plain structs of facts. Each test fills
// such structs by hand, most of them in a table beside the words expected, and a loop turns every
// row into text and compares. The errno values, signals and pids are only numbers put into fields;
// the tests themselves open no port and start no worker. Device, report and opened-port texts are
// compared whole, while held-port and worker texts are matched by a part or by their start, so a
// change of wording has to be made here too.
HeldWhy Why(HeldFault fault) {
    HeldWhy why;
    why.fault = fault;
    why.tty = "ttyUSB0";
    why.driver = "ftdi_sio";
    return why;
}

// The remedy for a user outside the helper's group. Helper, group and user all surface in the
// text: the "no sampler" row expects the helper's path and "sudo adduser alice dialout", and
// forbids "setcap", the advice that belongs to a missing capability.
Remedy JoinDialout() {
    Remedy remedy;
    remedy.kind = Remedy::Kind::kJoinGroup;
    remedy.helper = "/usr/libexec/tevla/tevla-lines";
    remedy.group = "dialout";
    remedy.user = "alice";
    return remedy;
}

TEST(HeldWords, EachFactOfARefusalOrAMissingHolderIsSaid) {
    HeldWhy refused = Why(HeldFault::kRefused);
    // The fields are pid, descriptor and command. The rows here expect the command and the pid, as
    // in "minicom (pid 1234)", but not the descriptor.
    refused.holder = Holder{1234, 3, "minicom"};
    HeldWhy hidden = Why(HeldFault::kNotHeld);
    hidden.some_hidden = true;
    // This flag brings the advice to grant capabilities. The next test sets some_hidden without it
    // and expects that advice to be absent.
    hidden.could_see_more = true;
    HeldWhy no_sampler = Why(HeldFault::kNoSampler);
    no_sampler.holder = Holder{1234, 3, "minicom"};
    no_sampler.remedy = JoinDialout();
    HeldWhy no_worker = Why(HeldFault::kSamplerFailed);
    no_worker.trouble = WorkerTrouble::kNoneLeft;
    // How the last worker ended follows the colon in the text: SIGKILL gives "killed by signal 9
    // (SIGKILL)".
    no_worker.worker_end = WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGKILL));
    const struct {
        const char* what;
        HeldWhy why;
        // -1 stands for a kernel without Yama, where the word must not appear at all. 0 cannot
        // serve for that, as it is a real scope with words of its own.
        int yama;              // refused: Yama's scope
        const char* says;      // a part of it
        const char* not_says;  // nothing of this; "" for no such check
    } cases[] = {
        {"no Yama", refused, -1,
         "ptrace access is refused (by a security module such as AppArmor, or the holder is "
         "another user's or not dumpable, which needs CAP_SYS_PTRACE)",
         "Yama"},
        {"Yama 0", refused, 0, "(Yama's ptrace_scope is 0: the holder is another user's", ""},
        {"Yama 1", refused, 1, "(Yama's ptrace_scope is 1: only a parent or CAP_SYS_PTRACE", ""},
        {"Yama 2", refused, 2, "(Yama's ptrace_scope is 2: only CAP_SYS_PTRACE may attach)", ""},
        {"Yama 3", refused, 3, "(Yama's ptrace_scope is 3: no process may attach", ""},
        {"hidden, and a grant would show them", hidden, -1,
         "; to look into every process, grant TEVLA its capabilities: sudo setcap "
         "cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep tevla-lines",
         "join"},
        {"no sampler, for a user outside the helper's group", no_sampler, -1,
         "ttyUSB0 is held by minicom (pid 1234), but there is no privileged sampler to borrow "
         "its descriptor; to let it, join the dialout group, whose members may run "
         "/usr/libexec/tevla/tevla-lines: sudo adduser alice dialout, then log in again",
         "setcap"},
        {"no worker left", no_worker, -1,
         "no privileged worker is left to read held ports: killed by signal 9 (SIGKILL)", ""},
    };
    for (const auto& c : cases) {
        // The table is const and one struct serves several rows, so the scope is set on a copy:
        // `refused` alone is tried with -1, 0, 1, 2 and 3.
        HeldWhy why = c.why;
        why.yama_scope = c.yama;
        const std::string text = HeldText(why);
        EXPECT_NE(text.find(c.says), std::string::npos) << c.what << ": " << text;
        // Searching for an empty string finds it at position 0, never npos, so without this guard
        // each row with "" would fail.
        if (*c.not_says) EXPECT_EQ(text.find(c.not_says), std::string::npos) << c.what;
    }
}

// A count of hidden processes would change from tick to tick; only that
// there are some is said, so that the reason is told once.
TEST(HeldWords, HiddenProcessesAreSaidOnlyWhereThereAreSome) {
    HeldWhy none = Why(HeldFault::kNotHeld);
    // Copied before anything is changed, as `contained` is below, so each of the two differs from
    // `none` in a single fact and any change of wording comes from that fact.
    HeldWhy some = none;
    some.some_hidden = true;
    HeldWhy contained = none;
    contained.sees_every_process = false;
    // rfind with position 0 can match only at the very start, so 0 means "begins with these
    // words"; the same words further on would give npos.
    EXPECT_EQ(HeldText(none).rfind("no program holds ttyUSB0 open; ", 0), 0u) << HeldText(none);
    EXPECT_EQ(HeldText(some).rfind("no program TEVLA can look into holds ttyUSB0 open (", 0), 0u);
    EXPECT_EQ(HeldText(some).find("to look into every process"), std::string::npos)
        << "nothing to grant where TEVLA holds every capability";
    // No process is marked hidden here, yet the text may not claim that nobody holds the port:
    // with a limited view it says only that no holder was found.
    EXPECT_EQ(HeldText(contained).rfind("no holder of ttyUSB0 found: TEVLA runs in a pid "
                                        "namespace of its own",
                                        0),
              0u);
}

TEST(DeviceWords, TheWorkerOrTheDeviceAndItsCause) {
    // Once a worker state is set, the text speaks of the worker: neither /dev/port nor the words
    // for EACCES are in what is expected.
    DeviceProblem not_started{DeviceRefusal::kPermission, "/dev/port", EACCES};
    not_started.worker = DeviceProblem::Worker::kNotStarted;
    not_started.worker_why = WorkerFault::Of(WorkerFault::Kind::kSetUp, EACCES);
    // kNoHelper with EACCES means the helper may not be run, so the group is named. The helper's
    // path is left unset here, and the text then says plain "tevla-lines"; WorkerWords sets it and
    // expects the full path.
    not_started.worker_why.set_up = SetUpFault::kNoHelper;
    not_started.worker_why.group = "dialout";
    not_started.worker_why.user = "alice";
    DeviceProblem silent{DeviceRefusal::kOther, "/dev/port", ETIMEDOUT};
    silent.worker = DeviceProblem::Worker::kNotAnswering;
    // The last two rows leave the worker state at its default, so their texts name the file and
    // its error instead.
    const struct {
        DeviceProblem problem;
        const char* says;
    } cases[] = {
        {not_started,
         "cannot read the ports: the worker that reads them did not start: only members of the "
         "dialout group may run tevla-lines, which reads the lines: sudo adduser alice dialout, "
         "then log in again"},
        {silent, "cannot read the ports: the worker that reads them does not answer"},
        {{DeviceRefusal::kPermission, "/dev/mem", EACCES, true},
         "cannot open /dev/mem: Permission denied — reading the serial ports needs "
         "CAP_SYS_RAWIO: install with 'sudo scripts/grant-capabilities' (see README), or try "
         "--demo (the DOS/V COM port addresses)"},
        {{DeviceRefusal::kShortRead, "/dev/mem", EIO, true},
         "cannot read the BIOS data area from /dev/mem: Input/output error — the DOS/V COM port "
         "addresses are unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceText(c.problem), c.says);
}

// Why the kernel's report gives no lines, for good or this once: each
// fact in its own words, with the file and the error where it has them.
TEST(ReportWords, EachReasonTheReportIsNotReadIsSaid) {
    ReportWhy no_file = ReportWhy::Of(ReportWhy::Kind::kNoReportFile, ENOENT);
    WorkerFault no_hello = WorkerFault::Of(WorkerFault::Kind::kNoHello);
    // For this kind the number is the wait in milliseconds, said as "within 1000 ms".
    no_hello.number = 1000;
    no_file.path = "/proc/tty/driver/serial";
    // kEnded stands here twice: with a worker's fault the cause follows a colon, without one the
    // sentence stops before it. A default ReportWhy gives no words at all.
    const struct {
        ReportWhy why;
        const char* says;
    } cases[] = {
        {{}, ""},
        {ReportWhy::Of(ReportWhy::Kind::kNotGranted),
         "no CAP_SYS_ADMIN to read the kernel's line report"},
        {no_file, "cannot open /proc/tty/driver/serial: No such file or directory"},
        {ReportWhy::OfWorker(ReportWhy::Kind::kNoWorker, no_hello), "did not start within 1000 ms"},
        {ReportWhy::OfWorker(ReportWhy::Kind::kEnded,
                             WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGKILL))),
         "the kernel's line sampler ended: killed by signal 9 (SIGKILL)"},
        {ReportWhy::Of(ReportWhy::Kind::kEnded), "the kernel's line sampler ended"},
        {ReportWhy::Of(ReportWhy::Kind::kTimedOut), "the sampler did not answer in time"},
        {ReportWhy::Of(ReportWhy::Kind::kInterrupted), "interrupted"},
        {ReportWhy::Of(ReportWhy::Kind::kReadFailed, EIO),
         "the report could not be read: Input/output error"},
        {ReportWhy::Of(ReportWhy::Kind::kNotAsked), "the kernel's report was not asked for"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportWhyText(c.why), c.says);
}

// Why TEVLA's own descriptor gave no lines: the tty, its driver and the
// error where the status has them.
TEST(OpenedWords, EachReasonTheOpenedPortGaveNoLinesIsSaid) {
    // The error defaults to 0 for the statuses whose words carry no errno, such as kHungUp and
    // kBusy.
    const auto why = [](OpenedStatus status, int error = 0) {
        OpenedWhy w;
        w.status = status;
        w.tty = "ttyUSB0";
        w.driver = "ftdi_sio";
        w.error = error;
        return w;
    };
    OpenedWhy ended = why(OpenedStatus::kEnded);
    ended.worker_end = WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGKILL));
    // Two rows share kOpenFailed and differ only in errno: EACCES adds the hint about the dialout
    // group, EBUSY must not, since membership would not free a busy port.
    const struct {
        OpenedWhy why;
        const char* says;
    } cases[] = {
        {why(OpenedStatus::kOpenFailed, EACCES),
         "TEVLA could not open ttyUSB0: Permission denied (a serial port is usually opened by the "
         "dialout group's members)"},
        {why(OpenedStatus::kOpenFailed, EBUSY),
         "TEVLA could not open ttyUSB0: Device or resource busy"},
        {why(OpenedStatus::kNotTheTty),
         "TEVLA does not open /dev/ttyUSB0: it is not the serial tty ttyUSB0 the machine lists"},
        {why(OpenedStatus::kLinesFailed, EIO),
         "the ftdi_sio driver refused to report ttyUSB0's lines: Input/output error"},
        {why(OpenedStatus::kHungUp),
         "ttyUSB0 was hung up (its adapter unplugged?): TEVLA closed it"},
        {why(OpenedStatus::kBusy), "TEVLA is still closing ttyUSB0 after it was hung up"},
        {ended, "the process that holds ttyUSB0 for TEVLA ended (killed by signal 9 (SIGKILL))"},
        {why(OpenedStatus::kEnded), "the process that holds ttyUSB0 for TEVLA ended"},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenedWhyText(c.why), c.says);
}

// Why a worker is not there to serve: each start-up failure and each end in
// its own words, with the remedy where the user has one.
TEST(WorkerWords, EachFailureToStartAndEachEndIsSaid) {
    // What `error` means depends on the fault. It is an errno for kNoHelper and kFilter, but a
    // capability's number for kNotGranted (CAP_SYS_PTRACE is 19, hence "capability 19") and Yama's
    // scope for kYamaForbids (3).
    const auto set_up = [](SetUpFault fault, int error) {
        WorkerFault why = WorkerFault::Of(WorkerFault::Kind::kSetUp, error);
        why.set_up = fault;
        why.helper = "/usr/libexec/tevla/tevla-lines";
        return why;
    };
    // Pairs an end with a kind of the caller's choice. With kEndedAsStarted the text opens with
    // "ended as it started: "; WorkerFault::Ended, used in the last rows, gives the end's words
    // alone.
    const auto ended = [](WorkerFault::Kind kind, WorkerEnd end) {
        WorkerFault why = WorkerFault::Of(kind);
        why.end = end;
        return why;
    };
    WorkerFault refused = set_up(SetUpFault::kNoHelper, EACCES);
    refused.group = "dialout";
    refused.user = "alice";
    WorkerFault late_opener = WorkerFault::Of(WorkerFault::Kind::kNoHello);
    late_opener.number = 1000;
    // The tty makes the text name the opener first, "the worker that opens ttyUSB0 did not start:
    // ". ReportWords uses the same kind without a tty and expects only "did not start within 1000
    // ms".
    late_opener.tty = "ttyUSB0";
    WorkerFault bad_name = WorkerFault::Of(WorkerFault::Kind::kBadTtyName);
    bad_name.tty = "../ttyS0";
    WorkerFault too_many = WorkerFault::Of(WorkerFault::Kind::kTooMany);
    // Here the number is a count of processes, not milliseconds as for kNoHello.
    too_many.number = 20;
    WorkerEnd filter_end = WorkerEnd::Of(WorkerEnd::Kind::kSetUp);
    // The failed step is set on the end, not on the fault around it: the worker ended because of
    // it, and its words follow "ended as it started: ".
    filter_end.set_up = SetUpFault::kCapabilities;
    const struct {
        WorkerFault why;
        const char* says;  // the start of what is said
    } cases[] = {
        {{}, ""},
        {set_up(SetUpFault::kNoHelper, ENOENT),
         "the privileged helper /usr/libexec/tevla/tevla-lines is missing: install TEVLA whole "
         "(see README)"},
        {refused,
         "only members of the dialout group may run /usr/libexec/tevla/tevla-lines, which reads "
         "the lines: sudo adduser alice dialout, then log in again"},
        {set_up(SetUpFault::kNotGranted, CAP_SYS_ADMIN),
         "no CAP_SYS_ADMIN to read the kernel's line report"},
        {set_up(SetUpFault::kNotGranted, CAP_SYS_PTRACE),
         "/usr/libexec/tevla/tevla-lines runs without capability 19; grant TEVLA its "
         "capabilities: sudo setcap "},
        {set_up(SetUpFault::kYamaForbids, 3),
         "no CAP_SYS_PTRACE to read a port through the program that holds it (Yama's "
         "ptrace_scope is 3); grant TEVLA its capabilities: sudo setcap "},
        {set_up(SetUpFault::kNotItsForm, ENOTTY), "no serial tty this machine lists"},
        {set_up(SetUpFault::kFilter, EPERM),
         "could not confine itself with seccomp: Operation not permitted"},
        {ended(WorkerFault::Kind::kEndedAsStarted, WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGSYS)),
         "ended as it started: killed by signal 31 (SIGSYS): it made a call its filter forbids"},
        {ended(WorkerFault::Kind::kEndedAsStarted, filter_end),
         "ended as it started: could not keep its capabilities alone"},
        {late_opener, "the worker that opens ttyUSB0 did not start: did not start within 1000 ms"},
        {bad_name, "'../ttyS0' is no tty name"},
        {too_many, "TEVLA runs 20 processes of its own already"},
        {WorkerFault::Of(WorkerFault::Kind::kOnlyTtys),
         "only serial ttys are watched, whose registers are their drivers'"},
        {WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGKILL)),
         "killed by signal 9 (SIGKILL)"},
        {WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kExited, 1)), "exited with status 1"},
        {WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kClosedSocket)), "closed its socket"},
    };
    for (const auto& c : cases) {
        const std::string said = WorkerFaultText(c.why);
        // Only the start is compared, since the setcap rows break off before the command's
        // arguments. substr stops at the end of a shorter text, so such a text fails the
        // comparison instead of throwing.
        EXPECT_EQ(said.substr(0, std::strlen(c.says)), c.says) << said;
        // An empty start matches any text, so the row that expects silence needs this check of the
        // whole.
        if (*c.says == '\0') EXPECT_EQ(said, "");
    }
    // --open says which tty it cannot open, before why.
    EXPECT_EQ(OpenerFaultText("ttyUSB0", late_opener),
              "--open cannot open ttyUSB0: the worker that opens ttyUSB0 did not start: did not "
              "start within 1000 ms");
}

}  // namespace
}  // namespace tevla

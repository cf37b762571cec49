// SPDX-License-Identifier: MIT
#include "words/english.h"

#include <linux/capability.h>
#include <signal.h>
#include <string.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/error_text.h"
#include "common/printable.h"
#include "poll/lamp_board.h"
#include "settings/hex_address.h"

namespace tevla {

// Turns the program's status codes and fault records into English text. Most functions switch on a
// kind and word one case, handing a nested record to the function for that record. NewsText and
// WatchingSentence start the longest paths: they go through WhyText to the texts for held, opened
// and kernel-reported ports, which may end in WorkerFaultText and WorkerEndText. An empty string
// means there is nothing to say, so callers test for it before they add a colon or semicolon.
// Texts made for joining start in lower case and bring no full stop. Nothing is stored here
// between calls.
std::string_view SourceName(LineSource source, MachineKind machine) {
    switch (source) {
        case LineSource::kNone:
            return "none";
        case LineSource::kRegisters:
            if (machine == MachineKind::kDemo) return "demo";
            if (machine == MachineKind::kSimulated) return "simulated";
            return "registers";
        case LineSource::kKernel:
            return "kernel";
        case LineSource::kHolder:
            return "holder";
        case LineSource::kOpened:
            return "opened";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a newly added one. This return covers a value outside the enumeration, and the other
    // switches here that end in a plain return follow the same pattern.
    return "none";
}

// Gives noun phrases that fit after "through", as SourceChangeText uses them: "the lines are now
// read through the kernel's report, not the registers". Unlike SourceName it does not look at the
// machine, so a demo or simulated machine is also worded as "the registers".
std::string_view SourceWords(LineSource source) {
    switch (source) {
        case LineSource::kNone:
            return "nothing";
        case LineSource::kRegisters:
            return "the registers";
        case LineSource::kKernel:
            return "the kernel's report";
        case LineSource::kHolder:
            return "the holder's descriptor";
        case LineSource::kOpened:
            return "TEVLA's own descriptor (--open)";
    }
    return "nothing";
}

// Lists the near names as one question. For ttyS0, ttyS1 and ttyS2 it adds "; did you mean ttyS0,
// ttyS1 or ttyS2?". With no near names both the question and its question mark drop out, and the
// hint about --list follows directly.
std::string NoSuchTtyText(std::string_view port, const std::vector<std::string>& near) {
    std::string text = "this machine has no serial port " + std::string(port);
    for (std::size_t i = 0; i < near.size(); ++i) {
        // The test for the first name must come before the test for the last. A single name is
        // both, with i = 0 and size 1, and would otherwise be introduced by " or ".
        text += i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ";
        text += near[i];
    }
    return text + (near.empty() ? "" : "?") + " (tevla-cli --list lists those it has)";
}

std::string AwaitedTtyText(std::string_view port) {
    return std::string(port) +
           " is watched for all the same: its lamps light once it appears (an adapter plugged in)";
}

std::string RefusalText(const PortRefusal& refused) {
    // Sixteen bytes hold any unsigned of 32 bits: "0x", eight digits and the terminator make 11.
    // The braces in unsigned{...} reject a narrowing conversion at compile time and give %X the
    // argument type it expects.
    char address[16];
    std::snprintf(address, sizeof address, "0x%04X", unsigned{refused.address});
    switch (refused.why) {
        case PortRefusal::Why::kClaimed:
            // A kernel_tty of zero or more is the number of a ttyS port, which can be watched by
            // name instead: 0x03F8 with kernel_tty 0 gives "0x03F8 is ttyS0's: watch ttyS0". A
            // negative number means there is no such port to suggest, so the claimant is named.
            if (refused.kernel_tty >= 0) {
                const std::string tty = "ttyS" + std::to_string(refused.kernel_tty);
                return std::string(address) + " is " + tty + "'s: watch " + tty;
            }
            return std::string(address) + " belongs to " + refused.claimant;
        case PortRefusal::Why::kNotNeeded:
            return std::string(address) + " is no register TEVLA reads";
        case PortRefusal::Why::kClaimsUnknown:
            return "the kernel's claims on the I/O ports cannot be read (no CAP_SYS_ADMIN), so "
                   "no port is read: any address may be a driver's";
    }
    return {};
}

// The worker's state is checked before the device's error. If the worker did not start or does not
// answer, its own fault is the whole message; only kRan goes on to the device path, the errno
// value and the refusal.
std::string DeviceText(const DeviceProblem& problem) {
    switch (problem.worker) {
        case DeviceProblem::Worker::kNotStarted:
            return "cannot read the ports: the worker that reads them did not start: " +
                   WorkerFaultText(problem.worker_why);
        case DeviceProblem::Worker::kNotAnswering:
            return "cannot read the ports: the worker that reads them does not answer";
        case DeviceProblem::Worker::kRan:
            break;
    }
    const std::string device = problem.device.string();
    // The text is copied into a string at once, because strerror may return a buffer that a later
    // call overwrites.
    const std::string error = std::strerror(problem.err);
    // A short read is worded apart from the other refusals because they all share the opening
    // "cannot open", while here it was the reading that failed. It returns early and already names
    // the COM port addresses, so it does not need the suffix added at the end.
    if (problem.refusal == DeviceRefusal::kShortRead) {
        return "cannot read the BIOS data area from " + device + ": " + error +
               " — the DOS/V COM port addresses are unknown";
    }
    std::string text = "cannot open " + device + ": " + error + " — ";
    switch (problem.refusal) {
        case DeviceRefusal::kLockdown:
            text +=
                "the kernel is in lockdown mode (e.g. under Secure Boot) and forbids raw port "
                "access to every program, root included; nothing in user space can change that";
            break;
        case DeviceRefusal::kPermission:
            text +=
                "reading the serial ports needs CAP_SYS_RAWIO: install with "
                "'sudo scripts/grant-capabilities' (see README), or try --demo";
            break;
        case DeviceRefusal::kAbsent:
            text +=
                "this kernel offers no raw port access (not an x86 PC, or a container); the "
                "lamps cannot be read here — try --demo";
            break;
        // A refusal without advice of its own still completes the sentence begun before the
        // switch, which ends in a dash.
        default:
            text += "the serial ports cannot be read";
            break;
    }
    return problem.com_table ? text + " (the DOS/V COM port addresses)" : text;
}

// Words the remedy as a command phrase, so that callers can put it after "to let it, " or "; to
// look into every process, ". Any kind other than kJoinGroup gets the grant command. The group
// remedy asks for a new login because a running session keeps the groups it was started with.
std::string RemedyText(const Remedy& remedy) {
    if (remedy.kind == Remedy::Kind::kJoinGroup) {
        return "join the " + remedy.group + " group, whose members may run " +
               remedy.helper.string() + ": sudo adduser " + remedy.user + " " + remedy.group +
               ", then log in again";
    }
    return "grant TEVLA its capabilities: " + GrantCommand(remedy.helper);
}

namespace {

// The opening is picked from the strongest limit on what was seen to the weakest: processes
// outside the pid namespace, other mount namespaces, then processes that could not be looked into.
// Only when none of the three applies does it state flatly that no program holds the port.
// Changing the order could make the text claim more than was checked.
std::string NotHeldText(const HeldWhy& why) {
    // How many could not be looked into changes from tick to tick as
    // processes come and go; the reason is said when it changes, so it
    // tells only that there are such processes.
    std::string text =
        !why.sees_every_process
            ? "no holder of " + why.tty +
                  " found: TEVLA runs in a pid namespace of its own (a container, say), and "
                  "the processes outside it cannot be seen"
        : why.other_mount_namespaces
            ? "no holder of " + why.tty +
                  " found: processes of other mount namespaces (containers, say) run here, and "
                  "one may open it through a node of its own, which TEVLA's watch of its node "
                  "does not see; they are looked into every few seconds"
        : !why.some_hidden ? "no program holds " + why.tty + " open"
                           : "no program TEVLA can look into holds " + why.tty +
                                 " open (processes of other users, or with more privileges than "
                                 "TEVLA keeps, cannot be looked into)";
    text +=
        "; TEVLA opens a port itself only when asked to (--open), since opening it raises DTR "
        "and RTS";
    // Both flags are needed: something must be hidden, and the remedy must be able to reveal more.
    // The test stands apart from the choice of opening, so the remedy can also follow one of the
    // namespace wordings.
    if (why.some_hidden && why.could_see_more) {
        text += "; to look into every process, " + RemedyText(why.remedy);
    }
    return text;
}

// Each text starts with a space and stands in parentheses, so HeldText can append it straight
// after "ptrace access is refused". Scopes 0 to 3 are named by number; any other value gets a
// wording that does not mention the setting.
std::string_view YamaText(int scope) {
    switch (scope) {
        case 0:
            return " (Yama's ptrace_scope is 0: the holder is another user's or not dumpable, "
                   "which needs CAP_SYS_PTRACE, or a security module refuses)";
        case 1:
            return " (Yama's ptrace_scope is 1: only a parent or CAP_SYS_PTRACE may attach)";
        case 2:
            return " (Yama's ptrace_scope is 2: only CAP_SYS_PTRACE may attach)";
        case 3:
            return " (Yama's ptrace_scope is 3: no process may attach, whatever it holds)";
        default:
            return " (by a security module such as AppArmor, or the holder is another user's or "
                   "not dumpable, which needs CAP_SYS_PTRACE)";
    }
}

// Words a failed reading through a privileged worker. The worker's end is prepared first because
// several cases share it. For example, a worker killed by signal 9 and replaced gives "a
// privileged worker ended (killed by signal 9 (SIGKILL)); a new one takes its place from the next
// tick".
std::string SamplerFailedText(const HeldWhy& why) {
    const std::string end = WorkerFaultText(why.worker_end);
    const std::string ended = "a privileged worker ended (" + end + ")";
    switch (why.trouble) {
        case WorkerTrouble::kNone:
            break;
        case WorkerTrouble::kAllWaiting:
            return "every privileged worker is waiting on another port that does not answer";
        case WorkerTrouble::kNoneLeft:
            return "no privileged worker is left to read held ports: " + end;
        case WorkerTrouble::kEndedReplaced:
            return ended + "; a new one takes its place from the next tick";
        case WorkerTrouble::kEndedOtherLeft:
            return ended + "; another one reads held ports from the next tick";
        case WorkerTrouble::kEndedNoneLeft:
            return ended + "; no other is left to read held ports";
    }
    // Reached when there is no worker trouble to tell. An error of 0 means there is no errno to
    // explain, and the sentence then ends at the tty's name instead of adding a text for success.
    return "the privileged sampler did not answer for " + why.tty +
           (why.error != 0 ? ": " + ErrorText(why.error) : "");
}

}  // namespace

// Gives the reason a held port's lines are not read, or an empty string for kNone, which WhyText
// replaces with general words. When the holder is not known, "its holder" takes the place of its
// name, so the sentences about borrowing still read properly.
std::string HeldText(const HeldWhy& why) {
    const std::string holder = why.holder ? HolderName(*why.holder) : "its holder";
    switch (why.fault) {
        case HeldFault::kNone:
            return {};
        case HeldFault::kNotHeld:
            return NotHeldText(why);
        case HeldFault::kNoSampler:
            return why.tty + " is held by " + holder +
                   ", but there is no privileged sampler to borrow its descriptor; to let it, " +
                   RemedyText(why.remedy);
        case HeldFault::kRefused:
            return "the kernel will not let TEVLA borrow " + why.tty + " from " + holder +
                   ": ptrace access is refused" + std::string(YamaText(why.yama_scope));
        case HeldFault::kDriverRefused:
            // The driver's name brings its own trailing space, so an empty name leaves "the driver
            // refused" without a double space.
            return "the " + (why.driver.empty() ? "" : why.driver + " ") +
                   "driver refused to report " + why.tty + "'s lines: " + ErrorText(why.error);
        case HeldFault::kSamplerFailed:
            return SamplerFailedText(why);
        case HeldFault::kNotSerial:
            return "the privileged sampler refuses " + why.tty +
                   ": it is no serial tty this machine lists";
        case HeldFault::kLooking:
            return "looking for the program that holds " + why.tty;
        case HeldFault::kNotAnswering:
            return why.tty +
                   " is not answering: its driver has not returned the lines in time (a hung "
                   "adapter?); the other ports are read on, and this one again as soon as it "
                   "answers";
    }
    return {};
}

namespace {

// These are predicates without a subject. SetUpFailureText can put the helper's name in front, and
// WorkerEndText returns them as they are. kOther breaks out of the switch to share the general
// wording with unlisted values.
std::string_view SetUpText(SetUpFault fault) {
    switch (fault) {
        case SetUpFault::kDescriptors:
            return "could not put its descriptors in place";
        case SetUpFault::kCapabilities:
            return "could not keep its capabilities alone";
        case SetUpFault::kFilter:
            return "could not confine itself with seccomp";
        case SetUpFault::kNoHelper:
            return "could not be run";
        case SetUpFault::kNotGranted:
            return "runs without the capabilities it needs";
        case SetUpFault::kYamaForbids:
            return "cannot borrow without CAP_SYS_PTRACE";
        case SetUpFault::kNotItsForm:
            return "was started with arguments it does not take";
        case SetUpFault::kNoReport:
            return "could not open the kernel's report";
        case SetUpFault::kOther:
            break;
    }
    return "failed to set itself up";
}

// What the helper's hello said went wrong, with the remedy where the user
// has one.
std::string SetUpFailureText(const WorkerFault& fault) {
    // An empty helper path falls back to the program's plain name, so that every sentence below
    // still has a subject.
    const std::string name =
        fault.helper.empty() ? std::string("tevla-lines") : fault.helper.string();
    // What fault.error holds depends on set_up: an errno for kNoHelper and the default branch, a
    // capability number for kNotGranted, the ptrace_scope for kYamaForbids. This string may be
    // used only in the errno cases. With kNotGranted, for instance, CAP_SYS_ADMIN is 21, which
    // strerror would word as "Is a directory".
    const std::string error = std::strerror(fault.error);
    switch (fault.set_up) {
        case SetUpFault::kNoHelper:
            if (fault.error == ENOENT) {
                return "the privileged helper " + name +
                       " is missing: install TEVLA whole (see README)";
            }
            // Being refused permission to run the helper is put down to group membership, so the
            // answer is the command that adds the user. Other errors have no such remedy and fall
            // through to the plain errno text.
            if (fault.error == EACCES || fault.error == EPERM) {
                return "only members of the " + fault.group + " group may run " + name +
                       ", which reads the lines: sudo adduser " + fault.user + " " + fault.group +
                       ", then log in again";
            }
            return "cannot run " + name + ": " + error;
        case SetUpFault::kNotGranted:
            // Uses the same words as ReportWhyText does for kNotGranted, so a missing capability
            // reads alike whether it was found before or after the worker started. Other
            // capabilities are given by number with the grant advice.
            if (fault.error == CAP_SYS_ADMIN) {
                return "no CAP_SYS_ADMIN to read the kernel's line report";
            }
            return name + " runs without capability " + std::to_string(fault.error) +
                   "; grant TEVLA its capabilities: " + GrantAdvice();
        case SetUpFault::kYamaForbids:
            return "no CAP_SYS_PTRACE to read a port through the program that holds it (Yama's "
                   "ptrace_scope is " +
                   std::to_string(fault.error) +
                   "); grant TEVLA its capabilities: " + GrantAdvice();
        case SetUpFault::kNotItsForm:
            // ENOTTY marks a tty that was turned down, which says more than the general complaint
            // about arguments. Any other error keeps that complaint, with the helper's name in
            // front.
            if (fault.error == ENOTTY) return "no serial tty this machine lists";
            return name + " " + std::string(SetUpText(fault.set_up));
        default:
            return std::string(SetUpText(fault.set_up)) + ": " + error;
    }
}

}  // namespace

// Returns a fragment for use after a colon or inside parentheses, and an empty string when no end
// was recorded. The number is a signal for kSignal and an exit status for kExited.
std::string WorkerEndText(const WorkerEnd& end) {
    switch (end.kind) {
        case WorkerEnd::Kind::kNone:
            return {};
        case WorkerEnd::Kind::kEnded:
            return "ended";
        case WorkerEnd::Kind::kClosedSocket:
            return "closed its socket";
        case WorkerEnd::Kind::kSignal: {
            // sigabbrev_np is a GNU extension that returns the name without its "SIG" prefix, or
            // null for a number it does not know. Signal 9 becomes "killed by signal 9 (SIGKILL)",
            // while an unknown number stands alone.
            const char* name = ::sigabbrev_np(end.number);
            std::string text = "killed by signal " + std::to_string(end.number);
            if (name) text += std::string(" (SIG") + name + ")";
            // A seccomp filter that kills a process for a forbidden system call does so with
            // SIGSYS, so this signal gets its cause spelled out.
            if (end.number == SIGSYS) text += ": it made a call its filter forbids";
            return text;
        }
        case WorkerEnd::Kind::kExited:
            return "exited with status " + std::to_string(end.number);
        case WorkerEnd::Kind::kSetUp:
            return std::string(SetUpText(end.set_up));
        case WorkerEnd::Kind::kUnasked:
            return "it answered what no request asks";
    }
    return {};
}

// The cases fall into two groups. Those that return are complete as they stand. Those that break
// are failures around start-up, and pass through the end of the function, where a non-empty tty
// puts the opener's name in front. A new kind has to choose the group that fits, or the prefix
// will be wrong or absent.
std::string WorkerFaultText(const WorkerFault& fault) {
    std::string text;
    switch (fault.kind) {
        case WorkerFault::Kind::kNone:
            return {};
        case WorkerFault::Kind::kNotAsked:
            return "it was not asked for";
        case WorkerFault::Kind::kOnlyTtys:
            return "only serial ttys are watched, whose registers are their drivers'";
        case WorkerFault::Kind::kNoHelperPath:
            return "cannot find the privileged helper tevla-lines: /proc/self/exe cannot be read";
        case WorkerFault::Kind::kTooMany:
            // The number is a count of processes here, but milliseconds in the cases for a missing
            // hello and a missing descriptor.
            return "TEVLA runs " + std::to_string(fault.number) + " processes of its own already";
        case WorkerFault::Kind::kNoSocket:
            return std::string("cannot make a worker's socket: ") + std::strerror(fault.error);
        case WorkerFault::Kind::kNoFork:
            return std::string("cannot start a worker: ") + std::strerror(fault.error);
        case WorkerFault::Kind::kBadTtyName:
            // This name was rejected as a tty name, so it goes through Printable and into quotes,
            // while the tty in the prefix at the end is used as it is.
            return "'" + Printable(fault.tty) + "' is no tty name";
        case WorkerFault::Kind::kEnded:
            // Returns directly because this worker had already started; the opener's prefix would
            // wrongly say that it did not.
            return WorkerEndText(fault.end);
        case WorkerFault::Kind::kSetUp:
            text = SetUpFailureText(fault);
            break;
        case WorkerFault::Kind::kEndedAsStarted:
            text = "ended as it started: " + WorkerEndText(fault.end);
            break;
        case WorkerFault::Kind::kNoHello:
            text = "did not start within " + std::to_string(fault.number) + " ms";
            break;
        case WorkerFault::Kind::kHelloFailed:
            text = std::string("did not start: ") + std::strerror(fault.error);
            break;
        case WorkerFault::Kind::kNoDescriptor:
            text = "did not answer within " + std::to_string(fault.number) + " ms";
            break;
        case WorkerFault::Kind::kNoAnswer:
            text = "ended without an answer";
            break;
    }
    // An opener's start-up is said as the start of the worker that opens its tty.
    if (!fault.tty.empty()) return "the worker that opens " + fault.tty + " did not start: " + text;
    return text;
}

std::string OpenerFaultText(const std::string& tty, const WorkerFault& fault) {
    return "--open cannot open " + tty + ": " + WorkerFaultText(fault);
}

// Tells why the kernel's report is not read. SourceChangeText relies on the empty result for kNone
// to tell whether a report ended at all.
std::string ReportWhyText(const ReportWhy& why) {
    switch (why.kind) {
        case ReportWhy::Kind::kNone:
            return {};
        case ReportWhy::Kind::kNotAsked:
            return "the kernel's report was not asked for";
        case ReportWhy::Kind::kNotGranted:
            return "no CAP_SYS_ADMIN to read the kernel's line report";
        case ReportWhy::Kind::kNoReportFile:
            return "cannot open " + why.path.string() + ": " + std::strerror(why.error);
        case ReportWhy::Kind::kNoWorker:
            return WorkerFaultText(why.worker);
        case ReportWhy::Kind::kEnded: {
            // The worker's text can be empty when no fault or no end was recorded. It is tested so
            // that the sentence does not finish on a bare colon.
            const std::string how = WorkerFaultText(why.worker);
            return "the kernel's line sampler ended" + (how.empty() ? "" : ": " + how);
        }
        case ReportWhy::Kind::kTimedOut:
            return "the sampler did not answer in time";
        case ReportWhy::Kind::kInterrupted:
            return "interrupted";
        case ReportWhy::Kind::kReadFailed:
            return std::string("the report could not be read: ") + std::strerror(why.error);
    }
    return {};
}

// Words a setting that is out of its range and ends with the remedy. A COM number of 7 gives "COM
// port number in [dosv] port is 7, not 0 to 3 (COM1 to COM4)". The stored number is one less than
// the port's: 0 stands for COM1.
std::string SelectionText(const SelectionProblem& problem) {
    const std::string remedy = "; choose the port in the port dialog";
    const std::string number = std::to_string(problem.number);
    switch (problem.kind) {
        case SelectionProblem::Kind::kNone:
            return {};
        case SelectionProblem::Kind::kOsType:
            return "machine type in [types] os is " + number +
                   ", not 0 (DOS) or 1 (DOS/V); no port is read" + remedy;
        case SelectionProblem::Kind::kDosPort:
            return "port in [dos] port is " + number +
                   ", not 0 (built-in) or 1 (card); no port is read" + remedy;
        case SelectionProblem::Kind::kCardAddress:
            // The address is quoted as text, not as a number, because the complaint is that it is
            // not valid hexadecimal. It goes through Printable since it may hold any characters.
            return "card address in [dos] io is '" + Printable(problem.text) +
                   "', not one to eight hexadecimal digits" + remedy;
        case SelectionProblem::Kind::kComNumber:
            return "COM port number in [dosv] port is " + number + ", not 0 to 3 (COM1 to COM4)" +
                   remedy;
    }
    return {};
}

std::string MayBeHeldText(const std::string& tty, const UnseenHolders& unseen,
                          std::string_view read_through) {
    std::string text = "--open opens nothing: ";
    // The count includes the named process, so it is taken off before the rest are mentioned. With
    // count 3 and a named pid, others is 2 and the text adds "as may 2 other processes it cannot
    // look into"; with count 1 it is 0 and the clause is left out.
    const int others = unseen.count - (unseen.named.pid != 0 ? 1 : 0);
    // The namespace case comes first: if whole processes are out of sight, naming one that can be
    // seen would suggest that it is the only doubt.
    if (unseen.outside_namespace) {
        text +=
            "TEVLA runs in a pid namespace of its own (a container, say), and a process "
            "outside it, which it cannot see, may hold " +
            tty;
    } else if (unseen.named.pid != 0) {
        text += HiddenProcessName(unseen.named) + ", which TEVLA cannot look into, may hold " + tty;
        if (others > 0) {
            text += ", as may " + std::to_string(others) + " other process" +
                    (others == 1 ? "" : "es") + " it cannot look into";
        }
    } else {
        text += "processes TEVLA cannot look into may hold " + tty;
    }
    text += ", and opening it would raise its DTR and RTS under that program";
    // An empty read_through drops this clause. NewsText passes the words for the source now in
    // use, to show that the port is still being read without being opened.
    if (!read_through.empty()) {
        text += "; its lines are read through " + std::string(read_through) + ", as without --open";
    }
    // No remedy is offered for a separate pid namespace, since further privileges would not make
    // the processes outside it visible.
    if (unseen.could_see_more && !unseen.outside_namespace) {
        text += "; to look into every process, " + RemedyText(unseen.remedy);
    }
    return text + "; to open it all the same, add --" + kOpenBesideHidden;
}

// Explains why a port that TEVLA opens itself gives no lines. Even kOk has a text, because whoever
// asks here already knows that the lines are missing and needs some reason to print.
std::string OpenedWhyText(const OpenedWhy& why) {
    const std::string& name = why.tty;
    switch (why.status) {
        case OpenedStatus::kOk:
            return "its lines cannot be read";
        case OpenedStatus::kOpenFailed:
            // The hint about the dialout group is added only for the two errors that mean refused
            // permission; it would mislead for a device that is absent or broken.
            return "TEVLA could not open " + name + ": " + ErrorText(why.error) +
                   (why.error == EACCES || why.error == EPERM
                        ? " (a serial port is usually opened by the dialout group's members)"
                        : "");
        case OpenedStatus::kNotTheTty:
            return "TEVLA does not open /dev/" + name + ": it is not the serial tty " + name +
                   " the machine lists";
        case OpenedStatus::kMayBeHeld:
            return MayBeHeldText(name, why.unseen);
        case OpenedStatus::kLinesFailed:
            return "the " + (why.driver.empty() ? "" : why.driver + " ") +
                   "driver refused to report " + name + "'s lines: " + ErrorText(why.error);
        case OpenedStatus::kHungUp:
            return name + " was hung up (its adapter unplugged?): TEVLA closed it";
        case OpenedStatus::kNotAnswering:
            return name +
                   " is not answering: its driver has not returned the lines in time "
                   "(a hung adapter?); it is read again as soon as it answers";
        case OpenedStatus::kBusy:
            return "TEVLA is still closing " + name + " after it was hung up";
        case OpenedStatus::kEnded:
            // The kind is tested before the parentheses are opened, so an end without a recorded
            // fault does not leave an empty pair.
            return "the process that holds " + name + " for TEVLA ended" +
                   (why.worker_end.kind == WorkerFault::Kind::kNone
                        ? ""
                        : " (" + WorkerFaultText(why.worker_end) + ")");
    }
    return {};
}

// Sends a read fault to the function that words its record. Empty means no reason worth adding, as
// for kNoAddress, and callers then leave out their separator. The port's name is needed only for a
// tty that does not exist; the other records bring what they need.
std::string WhyText(const ReadFault& why, std::string_view port) {
    switch (why.kind) {
        case ReadFault::Kind::kNone:
        case ReadFault::Kind::kNoAddress:
            return {};
        case ReadFault::Kind::kSelection:
            return SelectionText(why.selection);
        case ReadFault::Kind::kPortsUnreadable:
            return "the ports cannot be read";
        case ReadFault::Kind::kPortRefused:
            return why.refused ? RefusalText(*why.refused) : "the port is not read";
        case ReadFault::Kind::kNoUart:
            return "no UART answers at its address";
        case ReadFault::Kind::kKernelFailed:
            return "the kernel's report failed this time: " + ReportWhyText(why.kernel);
        case ReadFault::Kind::kNoSuchTty:
            return NoSuchTtyText(port, why.near);
        case ReadFault::Kind::kOpened:
            return OpenedWhyText(why.opened);
        case ReadFault::Kind::kHeld: {
            std::string text = HeldText(why.held);
            // General words stand in for an empty text, so the clause about the kernel's report
            // has something to follow. Both reasons are given because each explains why one way to
            // the same lines is closed.
            if (text.empty()) text = "its lines cannot be read";
            if (why.kernel.kind != ReportWhy::Kind::kNone) {
                text += "; the kernel's report is not read: " + ReportWhyText(why.kernel);
            }
            return text;
        }
    }
    return {};
}

namespace {

std::string MsrReadText(const PortNews& news) {
    char where[64];
    // Reading the modem status register of a UART of the 8250 family clears its change bits. A
    // driver that looks afterwards can therefore miss the change, which is the reason for this
    // warning.
    std::snprintf(where, sizeof where, "ttyS%d (0x%04X)", news.kernel_tty, unsigned{news.base});
    std::string text = std::string("reading the modem status register of the kernel's ") + where +
                       " directly can hide a line change from its driver; ";
    // Two endings are possible. If the kernel's report was read and then ended, the reason is
    // given; otherwise the user is told how to make that report available.
    if (news.kernel_ended.kind != ReportWhy::Kind::kNone) {
        return text + "the kernel's report is no longer read: " + ReportWhyText(news.kernel_ended);
    }
    return text +
           "grant CAP_SYS_ADMIN ('sudo scripts/grant-capabilities', see README) and TEVLA asks "
           "the kernel instead";
}

std::string SourceChangeText(const PortNews& news) {
    const std::string& port = news.port;
    const std::string ended = ReportWhyText(news.kernel_ended);
    // The views are copied into strings because std::string's + does not take a string_view in the
    // language versions in common use.
    const std::string now(SourceWords(news.now)), before(SourceWords(news.before));
    if (news.now == LineSource::kNone) {
        std::string text = port + ": the lines can no longer be read through " + before;
        if (!ended.empty()) text += ": " + ended;
        const std::string why = WhyText(news.why, news.port);
        // The first reason follows a colon and the second a semicolon. If the report ended and the
        // port has a fault too, the line reads "...through the kernel's report: <ended>; <why>";
        // with the fault alone, it follows the colon.
        if (!why.empty()) text += (ended.empty() ? ": " : "; ") + why;
        return text;
    }
    // "Again" fits only when nothing was read before. If a report has ended, the sentence below is
    // used instead, as it has room for the reason.
    if (ended.empty() && news.before == LineSource::kNone) {
        return port + ": the lines are read again, through " + now;
    }
    const std::string text = port + ": the lines are now read through " + now + ", not " + before;
    return ended.empty() ? text : text + ": " + ended;
}

// TIOCMIWAIT blocks until a modem line changes, so when it fails only the regular polls are left
// to show changes. The text starts with "its driver" so that it can follow a port's name or
// another clause.
std::string NotTimedText(int wait_error) {
    return "its driver cannot wait for a line change (TIOCMIWAIT: " + ErrorText(wait_error) +
           "), so its changes are seen at each poll only";
}

// What opening the port did to its lines, in full: it is the one change
// TEVLA ever makes to a port.
std::string OpenedText(const PortNews& news) {
    const OpenedNews& opened = news.opened;
    const UnseenHolders& unseen = news.unseen;
    std::string text = "opened " + news.port + " itself, as --open asks, since no program";
    // Each branch completes "since no program" begun above, claiming no more than was seen: none
    // that TEVLA can see, none that it can look into, or simply none. The first two also name the
    // option that allowed opening despite the doubt.
    if (unseen.outside_namespace) {
        text += " TEVLA can see holds it (--" + std::string(kOpenBesideHidden) +
                ": a process outside its pid namespace may): ";
    } else if (unseen.count > 0) {
        text += " TEVLA can look into holds it (--" + std::string(kOpenBesideHidden) + ": " +
                (unseen.named.pid != 0 ? HiddenProcessName(unseen.named)
                                       : std::string("a process it cannot look into")) +
                " may): ";
    } else {
        text += " holds it: ";
    }
    if (opened.speed_zero) {
        // On Linux, opening a serial port raises DTR and RTS unless its speed is set to 0, so the
        // two cases must be told apart.
        text += "opening left its DTR and RTS as they were (its speed is 0)";
    } else {
        text += "opening raised its DTR and RTS";
        // HUPCL makes the driver drop the modem lines when the last descriptor is closed. The text
        // therefore also tells what the connected device will see when TEVLA exits.
        text += opened.hupcl ? ", and they drop again when TEVLA exits (HUPCL is set)"
                             : ", and they stay raised after TEVLA exits (HUPCL is off)";
    }
    text += "; TEVLA writes nothing to it and sets nothing";
    if (opened.wait_error != 0) text += "; " + NotTimedText(opened.wait_error);
    return text;
}

// Why a pulse between two polls leaves nothing on a port read through a
// descriptor, and whether --open would time its edges.
std::string PulsesNotSeenText(const PortNews& news) {
    std::string text = news.port +
                       ": a line that changes and changes back between two polls is not seen: " +
                       (news.driver.empty() ? "its driver" : "its driver (" + news.driver + ")") +
                       " counts no change TEVLA can read";
    // Only kTimedWithOpen promises that --open helps. Any other value gets the statement that the
    // driver cannot wait for changes either, so the user is not sent to an option that would gain
    // nothing.
    if (news.pulses == BetweenPolls::kTimedWithOpen) {
        return text +
               "; with --open, when no program holds it, TEVLA holds it itself and times "
               "every edge";
    }
    return text + ", nor can it wait for one: its changes are seen at each poll only";
}

}  // namespace

std::string_view BetweenPollsWords(BetweenPolls pulses) {
    switch (pulses) {
        case BetweenPolls::kUnknown:
            return "-";
        case BetweenPolls::kCounted:
            return "counted";
        case BetweenPolls::kTimed:
            return "timed";
        case BetweenPolls::kTimedWithOpen:
            return "timed with --open";
        case BetweenPolls::kNotSeen:
            return "not seen";
    }
    return "-";
}

// Picks the wording by kind, and the kind decides which fields of the news are used. Most cases
// put the port's name in front themselves, because the texts they call start with the reason.
std::string NewsText(const PortNews& news) {
    switch (news.kind) {
        case PortNews::Kind::kSelectionProblem:
            return SelectionText(news.why.selection);
        case PortNews::Kind::kMsrRead:
            return MsrReadText(news);
        case PortNews::Kind::kSourceChanged:
            return SourceChangeText(news);
        case PortNews::Kind::kStillUnreadable:
            return news.port + ": " + WhyText(news.why, news.port);
        case PortNews::Kind::kOpened:
            return OpenedText(news);
        case PortNews::Kind::kOpensNothing:
            // The clause about reading through that program is added only if the holder's
            // descriptor is the source now; being held does not by itself mean that the lines can
            // be borrowed.
            return news.port + " is held by " + news.holder + ": --open opens nothing" +
                   (news.now == LineSource::kHolder
                        ? ", and its lines are read through that program"
                        : "");
        case PortNews::Kind::kNotTimed:
            return news.port + ": " + NotTimedText(news.opened.wait_error);
        case PortNews::Kind::kPulsesNotSeen:
            return PulsesNotSeenText(news);
        case PortNews::Kind::kMayBeHeld:
            return news.port + ": " + MayBeHeldText(news.port, news.unseen, SourceWords(news.now));
        case PortNews::Kind::kAlsoHeld:
            return news.holder + " holds " + news.port +
                   " too now: both hold it, and TEVLA keeps its own descriptor (should TEVLA "
                   "exit first, DTR and RTS stay as that program keeps them)";
    }
    return {};
}

// Adapts a reporter of plain text to one that takes news records. An empty reporter gives an empty
// result; without the check the caller would get one that looks usable but calls an empty
// reporter. The lambda owns the moved reporter, so it does not depend on the caller's copy.
NewsReporter ReportNewsTo(Reporter report) {
    if (!report) return {};
    return [report = std::move(report)](const PortNews& news) { report(NewsText(news)); };
}

std::string PortWhere(const WatchedPort& port, ComTable com_table) {
    switch (port.kind) {
        case WatchedPort::Kind::kNone:
            return "no port";
        case WatchedPort::Kind::kBuiltin:
            return "the PC-9800 built-in port";
        case WatchedPort::Kind::kTty:
            return port.name;
        case WatchedPort::Kind::kCard:
            return "the PC-9800 card at 0x" + FormatHexAddress(port.base.value_or(0));
        case WatchedPort::Kind::kCom: {
            const std::string table(ComTableName(com_table));
            // A COM port has three outcomes: its address is known, the table could not be read, or
            // the table was read and does not list the port. The second must be tested before the
            // third, or an unreadable table would be reported as a missing entry.
            if (port.base) {
                return port.name + " at 0x" + FormatHexAddress(*port.base) + " (" + table + ")";
            }
            if (port.com_address_unreadable) return port.name + ", whose address cannot be read";
            return port.name + ", not in " + (com_table == ComTable::kBios ? "the " : "") + table;
        }
    }
    return "no port";
}

namespace {

// ", each edge of CS, DR and CD timed": the lines whose every change is
// timed, in the order of the lamps.
std::string TimedText(SignalSet timed) {
    std::vector<std::string_view> names;
    for (Signal s : kAllSignals) {
        if (timed.has(s)) names.push_back(LampName(SignalLamp(s)));
    }
    if (names.empty()) return {};
    std::string text = ", each edge of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // No joiner comes before the first name, so a single line gives ", each edge of CS timed".
        // An empty set has already returned, so the phrase never lacks a name.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + " timed";
}

}  // namespace

// Builds the sentence from the place, then the source of the lines, then details that only some
// sources have. It uses the same WhyText as the news does, so a silent port is explained in the
// same words in both.
std::string WatchingSentence(const Reading& reading, ComTable com_table, MachineKind machine) {
    std::string text = "watching " + PortWhere(reading.port, com_table);
    // A port without a name ends the sentence after its place, and nothing is said about a source.
    if (reading.port.name.empty()) return text;
    switch (reading.source) {
        case LineSource::kNone: {
            const std::string why = WhyText(reading.why, reading.port.name);
            return text + ": its lamps stay silver" + (why.empty() ? "" : ": " + why);
        }
        case LineSource::kRegisters:
            if (machine == MachineKind::kDemo) return text + ", on the demo machine";
            if (machine == MachineKind::kSimulated) return text + ", in the register file";
            return text + ", through the registers";
        case LineSource::kKernel:
            text += ", through the kernel's report of ttyS" +
                    std::to_string(reading.kernel_tty.value_or(-1));
            // The holder is mentioned here only for the counters, since the lines themselves come
            // from the kernel's report. In the next case the lines come through the holder's
            // descriptor.
            if (reading.holder) text += ", its counters from " + HolderName(*reading.holder);
            return text;
        case LineSource::kHolder:
            return text + ", through the descriptor of " +
                   (reading.holder ? HolderName(*reading.holder) : "its holder");
        case LineSource::kOpened:
            return text + ", through TEVLA's own descriptor (--open)" + TimedText(reading.timed);
    }
    return text;
}

}  // namespace tevla

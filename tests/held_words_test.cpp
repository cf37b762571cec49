// SPDX-License-Identifier: MIT
// The English of why a held port could not be read, made from its facts
// alone: each fact changes the words it should, and only those.
#include <gtest/gtest.h>

#include <cerrno>

#include "words/english.h"

namespace tevla {
namespace {

HeldWhy Why(HeldFault fault) {
    HeldWhy why;
    why.fault = fault;
    why.tty = "ttyUSB0";
    why.driver = "ftdi_sio";
    return why;
}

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
    refused.holder = Holder{1234, 3, "minicom"};
    HeldWhy hidden = Why(HeldFault::kNotHeld);
    hidden.some_hidden = true;
    hidden.could_see_more = true;
    HeldWhy no_sampler = Why(HeldFault::kNoSampler);
    no_sampler.holder = Holder{1234, 3, "minicom"};
    no_sampler.remedy = JoinDialout();
    HeldWhy no_worker = Why(HeldFault::kSamplerFailed);
    no_worker.trouble = WorkerTrouble::kNoneLeft;
    no_worker.worker_end = "killed by signal 9 (SIGKILL)";
    const struct {
        const char* what;
        HeldWhy why;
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
        HeldWhy why = c.why;
        why.yama_scope = c.yama;
        const std::string text = HeldText(why);
        EXPECT_NE(text.find(c.says), std::string::npos) << c.what << ": " << text;
        if (*c.not_says) EXPECT_EQ(text.find(c.not_says), std::string::npos) << c.what;
    }
}

// A count of hidden processes would change from tick to tick; only that
// there are some is said, so that the reason is told once.
TEST(HeldWords, HiddenProcessesAreSaidOnlyWhereThereAreSome) {
    HeldWhy none = Why(HeldFault::kNotHeld);
    HeldWhy some = none;
    some.some_hidden = true;
    HeldWhy contained = none;
    contained.sees_every_process = false;
    EXPECT_EQ(HeldText(none).rfind("no program holds ttyUSB0 open; ", 0), 0u) << HeldText(none);
    EXPECT_EQ(HeldText(some).rfind("no program TEVLA can look into holds ttyUSB0 open (", 0), 0u);
    EXPECT_EQ(HeldText(some).find("to look into every process"), std::string::npos)
        << "nothing to grant where TEVLA holds every capability";
    EXPECT_EQ(HeldText(contained).rfind("no holder of ttyUSB0 found: TEVLA runs in a pid "
                                        "namespace of its own",
                                        0),
              0u);
}

TEST(DeviceWords, TheWorkerOrTheDeviceAndItsCause) {
    DeviceProblem not_started{DeviceRefusal::kPermission, "/dev/port", EACCES};
    not_started.worker = DeviceProblem::Worker::kNotStarted;
    not_started.worker_why = "only members of the dialout group may run tevla-lines";
    DeviceProblem silent{DeviceRefusal::kOther, "/dev/port", ETIMEDOUT};
    silent.worker = DeviceProblem::Worker::kNotAnswering;
    const struct {
        DeviceProblem problem;
        const char* says;
    } cases[] = {
        {not_started,
         "cannot read the ports: the worker that reads them did not start: only members of the "
         "dialout group may run tevla-lines"},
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

}  // namespace
}  // namespace tevla

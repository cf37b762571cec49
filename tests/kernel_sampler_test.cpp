// SPDX-License-Identifier: MIT
// The sampler for real, where this process may start one (root, or the
// file capabilities): its answers and the state the kernel shows for it.
#include "privilege/kernel_sampler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>

#include "temp_dir.h"

namespace tevla {
namespace {

// Starts a real sampler process on a scratch report file and checks both its answers and what
// /proc shows of it. Start gives null and fills why when it cannot begin: two tests then skip,
// while the missing-report test expects just that. Status turns /proc/PID/status into a map from
// field name to value, so the first test can check capabilities, seccomp and no-new-privileges
// while the process still runs. An unreadable status file gives an empty map, on which at() throws
// and fails the test.
std::map<std::string, std::string> Status(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        // "Seccomp:", a tab and "2" become the key "Seccomp" and the value "2"; a field with
        // nothing but blanks after its colon is kept, as an empty string.
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

TEST(KernelSampler, AnswersEachRequestAndHoldsOnlySysAdminUnderSeccomp) {
    const testing::TempDir dir;
    testing::WriteAll(dir / "serial", "serinfo:1.0 driver revision:\n");
    std::string why;
    auto sampler = KernelSampler::Start(dir / "serial", why);
    if (!sampler) GTEST_SKIP() << "no sampler here: " << why;

    EXPECT_EQ(sampler->Sample(), "serinfo:1.0 driver revision:\n");
    testing::WriteAll(dir / "serial", "serinfo:1.0 driver revision:\n0: uart:16550A\n");
    EXPECT_EQ(sampler->Sample(), "serinfo:1.0 driver revision:\n0: uart:16550A\n")
        << "read afresh for every request";

    const auto status = Status(sampler->pid());
    // The mask is hexadecimal with one bit per capability: 0x200000 is bit 21, the number of
    // CAP_SYS_ADMIN.
    EXPECT_EQ(status.at("CapEff"), "0000000000200000") << "CAP_SYS_ADMIN alone";
    EXPECT_EQ(status.at("CapPrm"), "0000000000200000");
    EXPECT_EQ(status.at("CapAmb"), "0000000000000000");
    EXPECT_EQ(status.at("Seccomp"), "2");
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    std::size_t descriptors = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(sampler->pid()) + "/fd")) {
        (void)fd;
        ++descriptors;
    }
    EXPECT_EQ(descriptors, 2u) << "the socket and the report, nothing else";
}

TEST(KernelSampler, NotStartedWhenTheReportCannotBeOpened) {
    std::string why;
    EXPECT_EQ(KernelSampler::Start("/nonexistent/serial", why), nullptr);
    EXPECT_FALSE(why.empty());
}

TEST(KernelSampler, AGoneSamplerAnswersNothingFromThenOn) {
    const testing::TempDir dir;
    testing::WriteAll(dir / "serial", "x\n");
    std::string why;
    auto sampler = KernelSampler::Start(dir / "serial", why);
    if (!sampler) GTEST_SKIP() << "no sampler here: " << why;
    ::kill(sampler->pid(), SIGKILL);
    // The first call meets the killed process, the second checks that the failure lasts and no
    // stale report comes back.
    EXPECT_EQ(sampler->Sample(), std::nullopt);
    EXPECT_EQ(sampler->Sample(), std::nullopt);
}

}  // namespace
}  // namespace tevla

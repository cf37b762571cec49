// SPDX-License-Identifier: MIT
#include "held/holder_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "fake_proc.h"
#include "temp_dir.h"

namespace tevla {
namespace {

using testing::AsUnprivileged;
using testing::DeviceOf;
using testing::FakeProc;
using testing::ReadAll;

TEST(HolderScan, FindsEveryDescriptorOfTheDeviceAndNothingElse) {
    FakeProc proc;
    proc.Add(300, "minicom", {{0, "/dev/null"}, {3, "/dev/zero"}, {7, "/dev/zero"}});
    proc.Add(41, "screen", {{5, "/dev/zero"}, {6, "/dev/full"}});
    proc.Add(42, "bash", {{0, "/dev/null"}, {1, "/dev/tty"}});
    // A regular file and a dangling link are never a holder.
    testing::WriteAll(proc.path() / "zero", "");
    proc.Add(43, "cat", {{4, (proc.path() / "zero").string()}, {8, "/nonexistent/ttyUSB0"}});

    const HolderScan scan = ScanHolders(proc.path(), DeviceOf("/dev/zero"));
    const std::vector<Holder> expected = {
        {41, 5, "screen"}, {300, 3, "minicom"}, {300, 7, "minicom"}};
    EXPECT_EQ(scan.holders, expected);
    EXPECT_EQ(scan.hidden, 0);
}

TEST(HolderScan, SkipsWhatIsNotAProcessOrADescriptor) {
    FakeProc proc;
    proc.Add(12, "picocom", {{3, "/dev/zero"}});
    std::filesystem::create_directories(proc.path() / "self/fd");
    std::filesystem::create_symlink("/dev/zero", proc.path() / "self/fd/3");
    std::filesystem::create_directories(proc.path() / "12a/fd");
    std::filesystem::create_symlink("/dev/zero", proc.path() / "12/fd/x9");
    // A process that ended between the listing and the look.
    std::filesystem::create_directories(proc.path() / "13");

    const HolderScan scan = ScanHolders(proc.path(), DeviceOf("/dev/zero"));
    EXPECT_EQ(scan.holders, (std::vector<Holder>{{12, 3, "picocom"}}));
    EXPECT_EQ(scan.hidden, 0);
}

// "hidden 2 102" (or "hidden 1 100:5" `with_fds`): what a scan for `rdev`
// finds as an unprivileged user.
std::string ScannedUnprivileged(const FakeProc& proc, dev_t rdev, bool with_fds) {
    return AsUnprivileged([&] {
        const HolderScan scan = ScanHolders(proc.path(), rdev);
        std::string out = "hidden " + std::to_string(scan.hidden);
        for (const Holder& h : scan.holders) {
            out += " " + std::to_string(h.pid);
            if (with_fds) out += ":" + std::to_string(h.fd);
        }
        return out;
    });
}

TEST(HolderScan, CountsTheProcessesItCannotLookInto) {
    FakeProc proc;
    proc.Add(100, "getty", {{0, "/dev/zero"}});
    proc.Add(101, "sshd", {{0, "/dev/null"}});
    proc.Add(102, "minicom", {{3, "/dev/zero"}});
    proc.Hide(100);
    proc.Hide(101);
    const dev_t zero = DeviceOf("/dev/zero");
    const std::string seen = ScannedUnprivileged(proc, zero, false);
    EXPECT_EQ(seen, "hidden 2 102");
}

// One of those processes is named to the user, and always the same one
// while they last: the lowest pid, whichever the scan met first (the newest).
TEST(HolderScan, NamesTheLowestPidOfTheProcessesItCannotLookInto) {
    FakeProc proc;
    proc.Add(120, "sshd", {{0, "/dev/null"}});
    proc.Add(200, "minicom", {{3, "/dev/zero"}});
    proc.Add(300, "python3", {{0, "/dev/null"}});
    proc.Add(450, "cron", {{0, "/dev/null"}});
    proc.Hide(450);
    proc.HideLinks(300);
    proc.Hide(120);
    const dev_t zero = DeviceOf("/dev/zero");
    const std::string seen = AsUnprivileged([&] {
        const HolderScan scan = ScanHolders(proc.path(), zero);
        return std::to_string(scan.hidden) + " hidden, the lowest " +
               std::to_string(scan.lowest_hidden);
    });
    EXPECT_EQ(seen, "3 hidden, the lowest 120");
    const HolderScan everyone = ScanHolders(proc.path(), zero);
    if (::geteuid() == 0) EXPECT_EQ(everyone.lowest_hidden, 0) << "root sees every one";
}

TEST(HolderScan, AProcessWhoseLinksCannotBeFollowedIsHiddenNotSkipped) {
    FakeProc proc;
    proc.Add(100, "python3", {{0, "/dev/null"}, {3, "/dev/zero"}});
    proc.Add(102, "minicom", {{3, "/dev/zero"}});
    proc.HideLinks(100);
    const dev_t zero = DeviceOf("/dev/zero");
    const std::string seen = ScannedUnprivileged(proc, zero, false);
    EXPECT_EQ(seen, "hidden 1 102");
}

// One link that cannot be followed (a file another user's file system will
// not show: a FUSE mount without allow_other) hides that file alone: the
// tty the same process holds on another descriptor is still found, and the
// process counted as one we could not wholly see.
TEST(HolderScan, ALinkThatCannotBeFollowedHidesNotTheProcesssOtherDescriptors) {
    FakeProc proc;
    testing::TempDir elsewhere;
    std::filesystem::create_directories(elsewhere / "locked");
    testing::WriteAll(elsewhere / "locked" / "app.pak", "");
    ::chmod((elsewhere / "locked").c_str(), 0);
    // Refused links on either side of the tty's, whatever order the folder lists them in.
    const std::string pak = (elsewhere / "locked" / "app.pak").string();
    proc.Add(100, "electron", {{3, pak}, {4, pak}, {5, "/dev/zero"}, {6, pak}, {7, pak}});
    const dev_t zero = DeviceOf("/dev/zero");
    const std::string seen = ScannedUnprivileged(proc, zero, true);
    ::chmod((elsewhere / "locked").c_str(), 0700);
    EXPECT_EQ(seen, "hidden 1 100:5");
}

// The scan as the privileged part runs it: bare calls into the caller's
// room, each folder at the descriptor number its filter allows.
TEST(DescriptorScan, FillsTheRoomInOrderAndSaysWhatDidNotFit) {
    FakeProc proc;
    proc.Add(300, "a", {{7, "/dev/zero"}, {3, "/dev/zero"}});
    proc.Add(41, "b", {{5, "/dev/zero"}});
    const int proc_fd = ::open(proc.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc_fd, 0);
    Descriptor room[2];
    const DescriptorScan scan = ScanDescriptors(proc_fd, DeviceOf("/dev/zero"), room, 2);
    EXPECT_EQ(scan.error, 0);
    EXPECT_TRUE(scan.overflow);
    ASSERT_EQ(scan.found, 2);
    // The listing's order decides which two fit; they come sorted.
    EXPECT_LT(room[0].pid * 100 + room[0].fd, room[1].pid * 100 + room[1].fd);

    // Run again on the same descriptor: rewound first.
    Descriptor all[4];
    const DescriptorScan again = ScanDescriptors(proc_fd, DeviceOf("/dev/zero"), all, 4);
    ASSERT_EQ(again.found, 3);
    EXPECT_EQ(all[0].pid, 41);
    EXPECT_EQ(all[1].fd, 3);
    EXPECT_EQ(all[2].fd, 7);

    // A folder that does not land at the number asked for fails the scan:
    // the filter would kill the process for listing it.
    const DescriptorScan misplaced = ScanDescriptors(proc_fd, DeviceOf("/dev/zero"), all, 4, 900);
    EXPECT_EQ(misplaced.error, EMFILE);
    ::close(proc_fd);
}

// The processes of another mount namespace than the scanner's, and what
// their descriptors hold: only theirs are looked into between scans.
class OtherMountNamespaces : public ::testing::Test {
protected:
    OtherMountNamespaces() {
        testing::WriteAll(own, "");
        testing::WriteAll(other, "");
        ::chmod(files.path().c_str(), 0755);
        proc.InMountNamespace("self", own);
    }
    // "2 found 300:3": how many processes are elsewhere, and the
    // descriptors of `rdev` a look into them meets.
    std::string Look(dev_t rdev = DeviceOf("/dev/zero")) {
        const int proc_fd = ::open(proc.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = namespaces.Refresh(proc_fd);
        struct Met {
            std::set<std::string> found;
            static bool Put(void* context, const Descriptor& d, int, const char*) {
                static_cast<Met*>(context)->found.insert(std::to_string(d.pid) + ":" +
                                                         std::to_string(d.fd));
                return false;
            }
        } met;
        const DescriptorScan scan = namespaces.Visit(proc_fd, rdev, &Met::Put, &met);
        ::close(proc_fd);
        if (error != 0) return "failed " + std::to_string(error);
        std::string text;
        for (const std::string& d : met.found) text += " " + d;
        return std::to_string(namespaces.elsewhere()) + " found" + text +
               (scan.hidden ? " hidden " + std::to_string(scan.hidden) : "");
    }
    FakeProc proc;
    testing::TempDir files;
    const std::filesystem::path own = files.path() / "own", other = files.path() / "other";
    MountNamespaces namespaces;
};

TEST_F(OtherMountNamespaces, OnlyTheProcessesOfAnotherNamespaceAreLookedInto) {
    proc.Add(100, "minicom", {{3, "/dev/zero"}});
    proc.InMountNamespace("100", own);
    proc.Add(300, "container", {{0, "/dev/null"}, {3, "/dev/zero"}});
    proc.InMountNamespace("300", other);
    // A kernel thread of a namespace of its own (kdevtmpfs) holds no file.
    proc.Add(2, "kdevtmpfs", {});
    proc.InMountNamespace("2", other, false);
    // Ended since the listing: no namespace to read.
    proc.Add(400, "gone", {{3, "/dev/zero"}});
    EXPECT_EQ(Look(), "1 found 300:3");
}

TEST_F(OtherMountNamespaces, NoneElsewhereLooksIntoNothing) {
    proc.Add(100, "minicom", {{3, "/dev/zero"}});
    proc.InMountNamespace("100", own);
    EXPECT_EQ(Look(), "0 found");
}

// A container started after the first look, and its holder's open of a
// node of its own: seen at the next refresh, which asks only new pids.
TEST_F(OtherMountNamespaces, AProcessStartedSinceTheLastLookIsAskedItsNamespace) {
    proc.Add(100, "bash", {{0, "/dev/null"}});
    proc.InMountNamespace("100", own);
    EXPECT_EQ(Look(), "0 found");
    proc.Add(500, "holder", {{4, "/dev/zero"}});
    proc.InMountNamespace("500", other);
    EXPECT_EQ(Look(), "1 found 500:4");
    // Its namespace is not asked again, a new descriptor is seen.
    std::filesystem::create_symlink("/dev/zero", proc.path() / "500/fd/9");
    EXPECT_EQ(Look(), "1 found 500:4 500:9");
    proc.Remove(500);
    EXPECT_EQ(Look(), "0 found");
}

// A process keeps its pid when it moves to another namespace (unshare,
// setns): seen once every namespace is asked afresh.
TEST_F(OtherMountNamespaces, AProcessThatMovedIsSeenOnceAllAreAskedAgain) {
    proc.Add(100, "unshare", {{3, "/dev/zero"}});
    proc.InMountNamespace("100", own);
    EXPECT_EQ(Look(), "0 found");
    proc.InMountNamespace("100", other);
    namespaces.Forget();
    EXPECT_EQ(Look(), "1 found 100:3");
}

// Unprivileged, another user's processes: one whose namespace cannot be
// told but whose descriptors can be listed counts as elsewhere; one that
// shows neither is hidden, as a scan counts it, and not elsewhere.
TEST_F(OtherMountNamespaces, WhatCannotBeToldCountsAsElsewhereUnlessItIsHidden) {
    proc.Add(100, "minicom", {{3, "/dev/zero"}});
    proc.InMountNamespace("100", own);
    proc.Add(200, "daemon", {{3, "/dev/zero"}});
    proc.InMountNamespace("200", other);
    ::chmod((proc.path() / "200/ns").c_str(), 0);
    proc.Add(300, "other", {{3, "/dev/zero"}});
    proc.InMountNamespace("300", other);
    ::chmod((proc.path() / "300/ns").c_str(), 0);
    proc.Hide(300);
    EXPECT_EQ(AsUnprivileged([&] { return Look(); }), "1 found 200:3");
    ::chmod((proc.path() / "200/ns").c_str(), 0755);
    ::chmod((proc.path() / "300/ns").c_str(), 0755);
}

TEST(HolderScan, NoProcFolderFindsNobody) {
    const HolderScan scan = ScanHolders("/nonexistent/proc", DeviceOf("/dev/zero"));
    EXPECT_TRUE(scan.holders.empty());
    EXPECT_EQ(scan.hidden, 0);
}

// The real /proc: this test holds a pty's tty side, as a terminal program
// holds a serial port.
TEST(HolderScan, FindsThisProcessHoldingAPtyInTheRealProc) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(tty, &st), 0);

    const HolderScan scan = ScanHolders("/proc", st.st_rdev);
    std::string command = ReadAll("/proc/self/comm");
    command.pop_back();
    // Another process may have a stale descriptor with the same device
    // number (an O_PATH one, say, of a pty since closed and its number
    // reused): only this process's are known here.
    std::vector<Holder> mine;
    for (const Holder& holder : scan.holders) {
        if (holder.pid == ::getpid()) mine.push_back(holder);
    }
    EXPECT_EQ(mine, (std::vector<Holder>{{::getpid(), tty, command}}));
    ::close(tty);
    ::close(master);
}

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    HolderCache::Clock clock() {
        return [this] { return now; };
    }
};

TEST(HolderCache, ScansOnceWhileTheHolderServes) {
    FakeProc proc;
    proc.Add(300, "minicom", {{3, "/dev/zero"}});
    FakeClock clock;
    HolderCache cache(proc.path(), DeviceOf("/dev/zero"), clock.clock());
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(cache.Holders().holders, (std::vector<Holder>{{300, 3, "minicom"}}));
        clock.now += std::chrono::milliseconds(500);
    }
    EXPECT_EQ(cache.scans(), 1);
}

TEST(HolderCache, NoHolderIsLookedForAtMostOnceASecond) {
    FakeProc proc;
    FakeClock clock;
    HolderCache cache(proc.path(), DeviceOf("/dev/zero"), clock.clock());
    EXPECT_TRUE(cache.Holders().holders.empty());
    proc.Add(300, "minicom", {{3, "/dev/zero"}});
    clock.now += std::chrono::milliseconds(999);
    EXPECT_TRUE(cache.Holders().holders.empty());
    EXPECT_EQ(cache.scans(), 1);
    clock.now += std::chrono::milliseconds(1);
    EXPECT_EQ(cache.Holders().holders.size(), 1u);
    EXPECT_EQ(cache.scans(), 2);
}

// Scans that take long: each reading of the clock comes 700 ms after the
// one before, as when a scan runs between them. The next scan is a second
// after the last one's end, not its start.
TEST(HolderCache, TheNextScanIsTimedFromTheLastOnesEnd) {
    FakeProc proc;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    HolderCache cache(proc.path(), DeviceOf("/dev/zero"), [&now] {
        now += std::chrono::milliseconds(700);
        return now;
    });
    cache.Holders();  // from 0.7 s to 1.4 s
    cache.Holders();  // at 2.1 s: 0.7 s after its end
    EXPECT_EQ(cache.scans(), 1);
    cache.Holders();  // at 2.8 s: 1.4 s after
    EXPECT_EQ(cache.scans(), 2);
}

TEST(HolderCache, ALostHolderIsForgottenAndFoundAgainWhenAScanIsAllowed) {
    FakeProc proc;
    proc.Add(300, "minicom", {{3, "/dev/zero"}});
    proc.Add(301, "screen", {{4, "/dev/zero"}});
    FakeClock clock;
    HolderCache cache(proc.path(), DeviceOf("/dev/zero"), clock.clock());
    ASSERT_EQ(cache.Holders().holders.size(), 2u);

    proc.Remove(300);
    proc.Add(302, "minicom", {{3, "/dev/zero"}});
    cache.Lost({300, 3, "minicom"});
    // Within the second: the one left serves, no scan.
    EXPECT_EQ(cache.Holders().holders, (std::vector<Holder>{{301, 4, "screen"}}));
    EXPECT_EQ(cache.scans(), 1);
    clock.now += HolderCache::kScanInterval;
    EXPECT_EQ(cache.Holders().holders,
              (std::vector<Holder>{{301, 4, "screen"}, {302, 3, "minicom"}}));
    EXPECT_EQ(cache.scans(), 2);
}

}  // namespace
}  // namespace tevla

// SPDX-License-Identifier: MIT
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>

#include "temp_dir.h"

namespace tevla {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Runs ReplaceFile, ReplaceTarget and RemoveLeftoverTemporaries on real files, with a fresh
// TempDir for each case, mostly once per TempFile mode in kWays. Names lists a folder's entries,
// hidden ones included, so comparing it with an expected set shows a lost file as well as a stray
// temporary. WriteAndDie does the replacement in a child process that a signal kills in mid-write;
// the tests after it check what that death leaves and that the cleanup takes away the leftover and
// nothing else.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// 254 bytes: a name the file system takes, too long to be extended by a
// temporary file's usual dot and tail.
const std::string kLongName = std::string(249, 'm') + ".prom";

// A caller must see the same result from both modes; only after a killed writer do the tests
// expect a difference. The name does nothing but label a failed expectation.
struct Way {
    TempFile temp;
    const char* name;
} const kWays[] = {{TempFile::kUnnamedWherePossible, "unnamed"}, {TempFile::kNamed, "named"}};

TEST(ReplaceFileTest, ReplacesTheWholeFileReadableByOthers) {
    for (const Way& way : kWays) {
        for (const std::string& name : {std::string("tevla.prom"), kLongName}) {
            TempDir dir;
            // The old text is the longer one, so a write in place without truncation would leave
            // its tail behind and show in the comparison.
            WriteAll(dir / name, "old text that is longer than the new\n");
            // A mask of 077 would cut a new file's 0644 down to 0600, so the mode check below
            // proves that the writer's mask does not decide who can read the file. The mask
            // belongs to the whole process and is put back before the first expectation.
            const mode_t old_mask = ::umask(077);
            const std::string error = ReplaceFile(dir / name, "new\n", way.temp);
            ::umask(old_mask);
            EXPECT_EQ(error, "") << way.name << " " << name.size();
            EXPECT_EQ(ReadAll(dir / name), "new\n") << way.name;
            EXPECT_EQ(Names(dir.path()), std::set<std::string>{name}) << way.name;
            struct stat st {};
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u) << way.name;
        }
    }
}

TEST(ReplaceFileTest, WritesThroughSymbolicLinks) {
    for (const Way& way : kWays) {
        TempDir dir;
        fs::create_directory(dir / "run");
        // A chain of links, relative and absolute, to a file not there yet.
        fs::create_symlink("../run/tevla.prom", dir / "run" / "hop");
        // The chain runs from tevla.prom by an absolute link to run/hop, and from there by
        // ../run/tevla.prom, which is relative to the folder of hop, to run/tevla.prom.
        fs::create_symlink(dir / "run" / "hop", dir / "tevla.prom");
        ASSERT_EQ(ReplaceFile(dir / "tevla.prom", "one\n", way.temp), "") << way.name;
        // A rename onto the link's own name would put a plain file in its place. symlink_status
        // looks at the link itself, where status would follow it.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "tevla.prom"))) << way.name;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "run" / "hop"))) << way.name;
        EXPECT_EQ(ReadAll(dir / "run" / "tevla.prom"), "one\n") << way.name;
        // The first write had to create the file at the end of the chain; this one has to replace
        // an existing file there.
        ASSERT_EQ(ReplaceFile(dir / "tevla.prom", "two\n", way.temp), "") << way.name;
        EXPECT_EQ(ReadAll(dir / "run" / "tevla.prom"), "two\n") << way.name;
        EXPECT_EQ(Names(dir / "run"), (std::set<std::string>{"hop", "tevla.prom"})) << way.name;
        // Paths compare by their parts and not by the file they lead to, so a result that still
        // held run/../run would fail here.
        EXPECT_EQ(ReplaceTarget(dir / "tevla.prom"), dir / "run" / "tevla.prom");
    }
}

TEST(ReplaceFileTest, AFailureLeavesTheOldFileAndNoTemporary) {
    for (const Way& way : kWays) {
        TempDir dir;
        // The message names the folder and not the file, and both modes must word it alike.
        EXPECT_EQ(ReplaceFile(dir / "none" / "x.prom", "text", way.temp),
                  "cannot create a temporary file in " + (dir / "none").string() +
                      ": No such file or directory")
            << way.name;
        // A folder where the file should be: the rename fails.
        fs::create_directory(dir / "x.prom");
        WriteAll(dir / "x.prom" / "inside", "kept");
        const std::string error = ReplaceFile(dir / "x.prom", "text", way.temp);
        // rfind with position 0 matches only at the start, so this is a prefix test; the system's
        // own reason after the colon is left open.
        EXPECT_EQ(error.rfind("cannot replace " + (dir / "x.prom").string() + ": ", 0), 0u)
            << way.name << ": " << error;
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"x.prom"}) << way.name;
        EXPECT_EQ(ReadAll(dir / "x.prom" / "inside"), "kept");
    }
}

// A writer killed between making its temporary file and renaming it, here
// by the file size limit's SIGXFSZ in the middle of the write.
void WriteAndDie(const fs::path& path, TempFile temp) {
    // The limits and the signal touch the child alone. A failed ASSERT here returns from this
    // function only, and the calling test goes on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ dumps core by default, and the core limit of 0 keeps that file from being
        // written. The 4096 bytes below cannot fit under the 16 byte limit.
        const rlimit no_core{0, 0}, small{16, 16};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Should this return after all, _exit ends the child without running the parent's
        // destructors, such as TempDir's, a second time, and the parent's check for SIGXFSZ fails.
        ReplaceFile(path, std::string(4096, 'x'), temp);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

TEST(ReplaceFileTest, AKilledWriterLeavesNothingOrWhatTheNextRunRemoves) {
    for (const Way& way : kWays) {
        for (const std::string& name : {std::string("tevla.prom"), kLongName}) {
            TempDir dir;
            WriteAll(dir / name, "old\n");
            // Other files' temporaries, and names that only look like ours
            // (those that fit in a name).
            std::set<std::string> expected = {name};
            // Each name misses in one way: another file's name, a tail of five characters, a
            // hyphen in the tail, a tail of seven, or no likeness at all.
            for (const std::string& other :
                 {std::string(".other.prom.abc123"), "." + name + ".abc12", "." + name + ".ab-123",
                  "." + name + ".abc1234", std::string("unrelated")}) {
                // With kLongName, the dot, 254 bytes and ".abc12" make 261, over the 255 a name
                // may have, so only "unrelated" and the shorter foreign name are made.
                if (other.size() > 255) continue;
                WriteAll(dir / other, "");
                expected.insert(other);
            }
            // The tail has six plain characters here, but the entry is a symbolic link, and the
            // cleanup has to leave it.
            if (const std::string link = "." + name + ".link12"; link.size() <= 255) {
                fs::create_symlink("unrelated", dir / link);
                expected.insert(link);
            }

            WriteAndDie(dir / name, way.temp);
            EXPECT_EQ(ReadAll(dir / name), "old\n") << way.name;
            const std::set<std::string> left = Names(dir.path());
            if (way.temp == TempFile::kUnnamedWherePossible) {
                EXPECT_EQ(left, expected) << "a file with no name vanishes with its writer";
            } else {
                // Only the number of names is checked, not how the temporary is spelled. The extra
                // one also proves that the cleanup below has something to find.
                EXPECT_EQ(left.size(), expected.size() + 1) << way.name << " " << name.size();
            }
            // In the named mode this must remove exactly one entry; in the unnamed mode there is
            // nothing to find and every decoy must stay.
            RemoveLeftoverTemporaries(dir / name);
            EXPECT_EQ(Names(dir.path()), expected) << way.name << " " << name.size();
            EXPECT_EQ(ReadAll(dir / name), "old\n");
        }
    }
}

TEST(ReplaceFileTest, LeftoversAreLookedForBesideTheLinkedFile) {
    TempDir dir;
    fs::create_directory(dir / "run");
    fs::create_symlink(dir / "run" / "tevla.prom", dir / "tevla.prom");
    // The named mode is used because it is sure to leave an entry. The linked file does not exist
    // yet, so the single name in run is the temporary.
    WriteAndDie(dir / "tevla.prom", TempFile::kNamed);
    ASSERT_EQ(Names(dir / "run").size(), 1u);
    RemoveLeftoverTemporaries(dir / "tevla.prom");
    EXPECT_TRUE(Names(dir / "run").empty());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "tevla.prom")));
}

}  // namespace
}  // namespace tevla

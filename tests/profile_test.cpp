// SPDX-License-Identifier: MIT
#include "settings/profile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>

#include "settings/port_settings.h"
#include "temp_dir.h"

namespace tevla {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// Tests the settings file from writing a key to reading it back, on real files in a temporary
// folder made for each test. The write tests look at the bytes, mode, inode and folder contents
// left behind, after successes and after failures forced by permissions, limits or odd file types.
// Recorder collects the messages a Profile reports, so that a failure can be checked for its
// reason as well as its result. The last tests cover the port settings read through a Profile and
// the choice of the default path.
struct Recorder {
    std::vector<std::string> messages;
    Reporter reporter() {
        // The callback holds a pointer to this Recorder, which must therefore outlive the Profile
        // it is given to.
        return [this](const std::string& m) { messages.push_back(m); };
    }
};

TEST(ProfileWrite, CreatesPrivateFoldersAndTheFile) {
    TempDir dir;
    // Neither config nor tevla exists yet, so the first write has to make both.
    const fs::path file = dir / "config/tevla/TEVLA.INI";
    Profile profile(file);
    ASSERT_TRUE(profile.WriteString("pos", "top", "5"));
    ASSERT_TRUE(profile.WriteString("pos", "left", "-30"));
    EXPECT_EQ(ReadAll(file), "[pos]\ntop=5\nleft=-30\n");
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(profile.GetInt("pos", "left", 0), -30);
    fs::remove(file);
    EXPECT_TRUE(fs::is_empty(file.parent_path())) << "no temporary file may be left behind";
}

TEST(ProfileWrite, KeepsEveryOtherByteAndTheFileMode) {
    TempDir dir;
    const fs::path file = dir / "TEVLA.INI";
    const std::string before =
        "; hand-written\r\n[Types]\r\nOS = 0 ; x\r\n\r\n[other]\r\nkeep=me\r\n";
    WriteAll(file, before);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Profile profile(file);
    ASSERT_TRUE(profile.WriteString("types", "os", "1"));
    // The section and key match without regard to case and keep their spelling. Everything after
    // the '=' is replaced up to the line's end, so "OS = 0 ; x" becomes "OS =1", its comment gone
    // and its CRLF kept.
    EXPECT_EQ(ReadAll(file), "; hand-written\r\n[Types]\r\nOS =1\r\n\r\n[other]\r\nkeep=me\r\n");
    // A file renamed into place brings its own mode, so the old one, 0640 here, has to be carried
    // over.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ProfileWrite, SameValueLeavesTheFileUntouched) {
    TempDir dir;
    const fs::path file = dir / "TEVLA.INI";
    WriteAll(file, "[stile]\ntop = 1\n");
    struct stat before {};
    ::stat(file.c_str(), &before);
    ASSERT_TRUE(Profile(file).WriteString("stile", "top", "1"));
    struct stat after {};
    ::stat(file.c_str(), &after);
    // A replaced file would have a new inode; the same number shows that nothing was written. The
    // spaces around '=' would also be lost in a rewrite.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadAll(file), "[stile]\ntop = 1\n");
}

TEST(ProfileWrite, WritesThroughASymbolicLink) {
    TempDir dir;
    WriteAll(dir / "real.ini", "[a]\nb=c\n");
    fs::create_symlink(dir / "real.ini", dir / "TEVLA.INI");
    ASSERT_TRUE(Profile(dir / "TEVLA.INI").WriteString("a", "d", "e"));
    // Renaming a new file onto the link's own path would replace the link and leave real.ini with
    // the old text.
    EXPECT_TRUE(fs::is_symlink(dir / "TEVLA.INI"));
    EXPECT_EQ(ReadAll(dir / "real.ini"), "[a]\nb=c\nd=e\n");
}

TEST(ProfileWrite, WritesThroughALinkToAFileNotWrittenYet) {
    TempDir dir;
    fs::create_directory(dir / "real");
    // The target is relative, so it must be resolved from the link's folder, not from the working
    // directory, and it does not exist yet.
    fs::create_symlink("real/settings.ini", dir / "TEVLA.INI");
    ASSERT_TRUE(Profile(dir / "TEVLA.INI").WriteString("a", "d", "e"));
    EXPECT_TRUE(fs::is_symlink(dir / "TEVLA.INI"));
    EXPECT_EQ(ReadAll(dir / "real/settings.ini"), "[a]\nd=e\n");
}

// Runs `write` as a user without root's right to write any file, and gives
// its result.
bool AsUnprivilegedUser(const std::function<bool()>& write) {
    if (::geteuid() != 0) return write();
    // Giving up root cannot be undone in the same process, so a child does it and passes the
    // result back as its exit status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user is changed, the process has no right left to change
        // its group. Status 2 keeps a failed change apart from a failed write, which is 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(write() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not change user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProfileWrite, ReadOnlyFileIsRefusedWithTheReason) {
    TempDir dir;
    // A rename needs write permission on the folder only, so here it could replace even a
    // read-only file. The refusal must come from looking at the file's own mode.
    fs::permissions(dir.path(), fs::perms::all);  // the folder is writable, to anyone
    const fs::path file = dir / "TEVLA.INI";
    WriteAll(file, "[stile]\ntop=0\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The message is checked inside the callback because it may run in a forked child, whose
    // variables the parent never sees.
    EXPECT_TRUE(AsUnprivilegedUser([&] {
        std::string message;
        Profile profile(file, [&](const std::string& m) { message = m; });
        const bool written = profile.WriteString("stile", "top", "1");
        return !written &&
               message.find("Permission denied (the file is not writable") != std::string::npos;
    })) << "refused, with the reason";
    EXPECT_EQ(ReadAll(file), "[stile]\ntop=0\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST(ProfileWrite, RemovesTemporaryFilesThatEarlierWritesLeft) {
    TempDir dir;
    const fs::path file = dir / "TEVLA.INI";
    WriteAll(dir / ".TEVLA.INI.a1B2c3", "[half");  // a write killed before its rename
    WriteAll(dir / ".TEVLA.INI.zzzzzz", "");
    WriteAll(dir / ".TEVLA.INI.keep", "not ours");
    WriteAll(dir / ".OTHER.INI.a1B2c3", "not ours");
    ASSERT_TRUE(Profile(file).WriteString("pos", "top", "5"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        left.insert(entry.path().filename().string());
    }
    // Only names made of a dot, the file's name, another dot and six characters are cleared away.
    // The ending "keep" has four, and .OTHER.INI.a1B2c3 belongs to another file.
    EXPECT_EQ(left, (std::set<std::string>{"TEVLA.INI", ".TEVLA.INI.keep", ".OTHER.INI.a1B2c3"}));
}

TEST(ProfileWrite, FailureOnAFullDiskLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path file = dir / "TEVLA.INI";
    // About 3000 bytes, well over the limit of 1024 set below, so the new file cannot be written
    // whole.
    const std::string before = "[pos]\ntop=5\n; " + std::string(3000, 'x') + "\n";
    WriteAll(file, before);
    Recorder recorder;
    Profile profile(file, recorder.reporter());

    // A file size limit makes the write of the new file fail the way a full
    // disk does, for root too.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that
    // Profile can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again. The old limit is back before the checks, which may themselves write output to a
    // file.
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = profile.WriteString("pos", "top", "6");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(file), before);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_NE(recorder.messages[0].find("write failed"), std::string::npos) << recorder.messages[0];
    EXPECT_NE(recorder.messages[0].find(file.string()), std::string::npos);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file must be removed";
}

TEST(ProfileWrite, RefusesToReplaceWhatItCannotRead) {
    TempDir dir;
    fs::create_directory(dir / "TEVLA.INI");  // not a file
    Recorder recorder;
    EXPECT_FALSE(Profile(dir / "TEVLA.INI", recorder.reporter()).WriteString("pos", "top", "1"));
    EXPECT_TRUE(fs::is_directory(dir / "TEVLA.INI"));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_NE(recorder.messages[0].find("not a regular file"), std::string::npos);
}

TEST(ProfileWrite, FolderThatCannotBeMadeIsReported) {
    TempDir dir;
    // A plain file stands where a folder is needed, which stops root as well, unlike a folder
    // without write permission.
    WriteAll(dir / "file", "");
    Recorder recorder;
    EXPECT_FALSE(
        Profile(dir / "file/tevla/TEVLA.INI", recorder.reporter()).WriteString("a", "b", "c"));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_NE(recorder.messages[0].find("cannot create folder"), std::string::npos);
}

TEST(ProfileWrite, RefusesNamesThatWouldChangeOtherLines) {
    TempDir dir;
    Recorder recorder;
    Profile profile(dir / "TEVLA.INI", recorder.reporter());
    // Written as it is, this value would end its line and add a [stile] section with a key of its
    // own. The refusal has to come before the file is created.
    EXPECT_FALSE(profile.WriteString("pos", "top", "1\n[stile]\ntop=1"));
    EXPECT_FALSE(fs::exists(dir / "TEVLA.INI"));
    EXPECT_EQ(recorder.messages.size(), 1u);
}

// A write takes in the file, changes one key and puts the whole text back. Unless that cycle
// excludes the other process, the later rename would drop a key the other one had just added.
TEST(ProfileWrite, TwoProgramsWritingAtOnceBothKeepTheirKeys) {
    TempDir dir;
    const fs::path file = dir / "TEVLA.INI";
    constexpr int kKeys = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // The child leaves through _exit, so it neither forks again in this loop nor runs the rest
        // of the tests.
        if (children[c] == 0) {
            Profile profile(file);
            bool ok = true;
            for (int k = 0; k < kKeys; ++k) {
                ok &= profile.WriteString("s" + std::to_string(c), "k" + std::to_string(k), "v");
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = ReadAll(file);
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kKeys; ++k) {
            // The default "-" differs from the written "v", so a lost key shows up as a mismatch.
            EXPECT_EQ(
                ProfileString(text, "s" + std::to_string(c), "k" + std::to_string(k), "-", 16), "v")
                << "writer " << c << " key " << k;
        }
    }
}

TEST(ProfileRead, UnreadableFileGivesDefaultsWithAReport) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(::mkfifo((dir / "TEVLA.INI").c_str(), 0600), 0);  // must not hang
    Recorder recorder;
    Profile profile(dir / "TEVLA.INI", recorder.reporter());
    EXPECT_EQ(profile.GetInt("pos", "top", 3), 3);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_NE(recorder.messages[0].find("using defaults"), std::string::npos);
}

struct PortSettingsCase {
    const char* name;
    const char* file;  // null: no file
    PortSettings expected;
};

// Reading keeps what it finds and leaves judgement to SelectPort: 3f8 is not padded, and port
// 70000 is kept though it does not fit in 16 bits. Only length is cut: of the 20 characters
// 0123456789ABCDEFGHIJ the first 15 remain, up to E.
const PortSettingsCase kPortSettingsCases[] = {
    {"no file", nullptr, {0, 0, "03F8", 0, "02D8"}},
    {"only stile", "[stile]\ntop=1\n", {0, 0, "03F8", 0, "02D8"}},
    {"a full selection",
     "[types]\nos=1\n[dosv]\nport=1\nio=02F8\n[dos]\nport=1\nio=00D0\n",
     {1, 1, "02F8", 1, "00D0"}},
    {"hand-typed address kept as it is", "[dos]\nio=3f8\n", {0, 0, "03F8", 0, "3f8"}},
    {"15 characters of a long address",
     "[dosv]\nio=0123456789ABCDEFGHIJ\n",
     {0, 0, "0123456789ABCDE", 0, "02D8"}},
    {"out-of-range numbers kept",
     "[types]\nos=5\n[dos]\nport=70000\n",
     {5, 0, "03F8", 70000, "02D8"}},
};

TEST(ReadPortSettings, ReadsTheFiveKeysWithTheirDefaults) {
    for (const PortSettingsCase& c : kPortSettingsCases) {
        TempDir dir;
        if (c.file) WriteAll(dir / "TEVLA.INI", c.file);
        // None of these values is a default, so a field that ReadPortSettings failed to set would
        // show.
        PortSettings settings{9, 9, "x", 9, "y"};
        ReadPortSettings(Profile(dir / "TEVLA.INI"), settings);
        EXPECT_EQ(settings, c.expected) << c.name;
    }
}

// Sets an environment variable for one scope, and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string, because the pointer from getenv may no longer be valid once the
        // variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    void Set(const char* value) {
        if (value) {
            ::setenv(name_, value, 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the literals used here do.
    const char* name_;
    // Empty when the variable was not set, which is different from set to "": the destructor then
    // unsets it.
    std::optional<std::string> old_;
};

TEST(DefaultSettingsPath, FollowsXdgConfigHome) {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
    EXPECT_EQ(DefaultSettingsPath(), fs::path("/x/conf/tevla/TEVLA.INI"));
    // The cast gives all three elements one type; a bare nullptr would keep the list's type from
    // being deduced.
    for (const char* ignored : {"", "relative/conf", static_cast<const char*>(nullptr)}) {
        xdg.Set(ignored);
        EXPECT_EQ(DefaultSettingsPath(), fs::path("/home/someone/.config/tevla/TEVLA.INI"))
            << (ignored ? ignored : "unset");
    }
    // A relative HOME is as good as none: the account's home folder counts.
    home.Set("relative/home");
    // XDG_CONFIG_HOME is still unset from the loop's last round, so with HOME refused only the
    // password database is left to name a folder.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(DefaultSettingsPath(), fs::path(pw->pw_dir) / ".config/tevla/TEVLA.INI");
}

}  // namespace
}  // namespace tevla

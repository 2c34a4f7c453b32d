/*
 * Checks how AppPaths picks its folders from environment variables, user-dirs.dirs and the running
 * executable, and how it creates directories. Each test goes through the fixture, which changes
 * the real process environment by way of m_environment and offers a temporary folder for files.
 * The folder lookups are called again after every change, so these tests also require that
 * AppPaths does not keep an earlier answer.
 */
#include "platform/AppPaths.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace vyra {
namespace {

namespace fs = std::filesystem;

// Saves the variables a test may change and puts them back afterwards.
class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_temp.Path();
        // With an empty root, m_root / "a" would be a relative path and the tests would write into
        // the current directory.
        ASSERT_FALSE(m_root.empty());
    }
    // A null value removes the variable, which is a different case from setting it to an empty
    // string; the tables below use both.
    void Set(const char* name, const char* value) {
        if (value)
            m_environment.Set(name, value);
        else
            m_environment.Unset(name);
    }

    test::ScopedEnvironment m_environment;
    test::TempFolder m_temp{"vyra-apppaths"};
    fs::path m_root;
};

TEST_F(AppPathsTest, ConfigAndStateFoldersFollowXdgElseHome) {
    struct Case {
        const char* home;
        const char* config;
        const char* state;
        const char* wantConfig;
        const char* wantState;
    };
    const Case cases[] = {
        {"/home/u", nullptr, nullptr, "/home/u/.config/VyraSource",
         "/home/u/.local/state/VyraSource"},
        {"/home/u", "/x/cfg", "/x/st", "/x/cfg/VyraSource", "/x/st/VyraSource"},
        // Empty or relative XDG values are ignored, as the XDG rules say.
        {"/home/u", "", "", "/home/u/.config/VyraSource", "/home/u/.local/state/VyraSource"},
        {"/home/u", "rel/cfg", "rel/st", "/home/u/.config/VyraSource",
         "/home/u/.local/state/VyraSource"},
    };
    for (const auto& c : cases) {
        Set("HOME", c.home);
        Set("XDG_CONFIG_HOME", c.config);
        Set("XDG_STATE_HOME", c.state);
        EXPECT_EQ(AppPaths::ConfigDir(), fs::path(c.wantConfig)) << (c.config ? c.config : "unset");
        EXPECT_EQ(AppPaths::StateDir(), fs::path(c.wantState)) << (c.state ? c.state : "unset");
    }
}

// The home folder depends on the account running the test, so only the shape of the path is
// checked: absolute and ending in .config/VyraSource.
TEST_F(AppPathsTest, WithoutHomeThePasswordDatabaseIsUsed) {
    Set("HOME", nullptr);
    Set("XDG_CONFIG_HOME", nullptr);
    const fs::path config = AppPaths::ConfigDir();
    EXPECT_TRUE(config.is_absolute());
    EXPECT_EQ(config.filename(), "VyraSource");
    EXPECT_EQ(config.parent_path().filename(), ".config");
}

TEST_F(AppPathsTest, VideosFolderComesFromUserDirs) {
    struct Case {
        const char* file;  // null: no user-dirs.dirs
        const char* want;
    };
    const Case cases[] = {
        {nullptr, "/home/u/Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "/home/u/Filme"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_VIDEOS_DIR=\"/data/videos\"\n",
         "/data/videos"},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", "/home/u"},
        // "$HOMEx" is not $HOME; a relative value and an unquoted one are ignored.
        {"XDG_VIDEOS_DIR=\"$HOMEx/v\"\n", "/home/u/Videos"},
        {"XDG_VIDEOS_DIR=\"videos\"\n", "/home/u/Videos"},
        {"XDG_VIDEOS_DIR=$HOME/v\n", "/home/u/Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/unterminated\n", "/home/u/Videos"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Videos"},
    };
    Set("HOME", "/home/u");
    // Makes the temporary folder the place where user-dirs.dirs is looked up, so the user's own
    // file has no influence.
    Set("XDG_CONFIG_HOME", m_root.c_str());
    for (const auto& c : cases) {
        // Clears what the previous case left, so that a null case really runs without a file.
        // Removing a missing file is no error.
        fs::remove(m_root / "user-dirs.dirs");
        if (c.file)
            std::ofstream(m_root / "user-dirs.dirs") << c.file;
        EXPECT_EQ(AppPaths::VideosDir(), fs::path(c.want)) << (c.file ? c.file : "no file");
    }
}

TEST_F(AppPathsTest, BundlePathIsOverridableElseTheExecutableFolder) {
    Set("VYRA_BUNDLE_PATH", "/opt/vyra/bundle");
    EXPECT_EQ(AppPaths::BundlePath(), fs::path("/opt/vyra/bundle"));
    Set("VYRA_BUNDLE_PATH", nullptr);
    // On Linux this link names the running program, here the test binary itself.
    EXPECT_EQ(AppPaths::BundlePath(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(AppPathsTest, EnsureDirectoryCreatesParentsWithTheMode) {
    const mode_t oldMask = umask(0);  // the mode must not depend on the umask
    const fs::path deep = m_root / "a" / "b" / "c";
    EXPECT_TRUE(AppPaths::EnsureDirectory(deep));
    // A plain mkdir with 0755 would give 0700 under this mask, so the check for 0755 below passes
    // only if the mode is enforced despite the umask.
    umask(0077);
    EXPECT_TRUE(AppPaths::EnsureDirectory(m_root / "wide", 0755));
    // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
    // the test early.
    umask(oldMask);

    for (const fs::path& path : {m_root / "a", m_root / "a" / "b", deep}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        // The mask drops the file type bits and keeps the permission and special bits. Parents
        // created on the way must have the default 0700 as well.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
    }
    struct stat info {};
    ASSERT_EQ(stat((m_root / "wide").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    EXPECT_TRUE(AppPaths::EnsureDirectory(deep));  // already there
    std::ofstream(m_root / "file") << "x";
    // Something that exists but is not a directory counts as failure, both as the target and as a
    // parent.
    EXPECT_FALSE(AppPaths::EnsureDirectory(m_root / "file"));
    EXPECT_FALSE(AppPaths::EnsureDirectory(m_root / "file" / "below"));
    EXPECT_FALSE(AppPaths::EnsureDirectory(""));
}

}  // namespace
}  // namespace vyra

/*
 * Tests run UserDefaults, a key-value store kept as one JSON document, against a real folder on
 * disk. Setters change memory, Synchronize writes the document when something has changed, and a
 * second store on the same path calls Load to show what really reached the file. The fixture gives
 * each test a fresh root folder and collects the log, so failures can be checked by return value,
 * by folder contents and by message. Later tests bring in file modes, damaged files, a FIFO, a
 * size limit, a held lock, concurrent threads and killed processes. Several of them change
 * process-wide state (umask, resource limit, signal handler, log sink), which has to be put back
 * before the next test.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFolders.h"
#include "platform/SystemLog.h"

namespace vyra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care check for existence separately.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces any previous content. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the next line of a test can already read the file.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// "defaults.json.corrupt-YYYYmmdd-HHMMSS", optionally "-<n>" after it.
bool IsCorruptName(const std::string& name) {
    const std::string prefix = "defaults.json.corrupt-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string stamp = name.substr(prefix.size());
    // True when count characters starting at from exist and are all decimal digits; the length
    // test comes first so that the loop never indexes past the end.
    const auto digits = [&](size_t from, size_t count) {
        if (from + count > stamp.size())
            return false;
        for (size_t i = from; i < from + count; ++i) {
            if (stamp[i] < '0' || stamp[i] > '9')
                return false;
        }
        return true;
    };
    // The order matters: the length is checked before stamp[8] is read. "20240101-120000" passes
    // with 8 digits, the dash at index 8 and 6 digits from index 9, 15 characters in all.
    if (!digits(0, 8) || stamp.size() < 15 || stamp[8] != '-' || !digits(9, 6))
        return false;
    // With a suffix such as "-2" the stamp has 17 characters and digits(16, 1) checks the rest; a
    // bare trailing dash gives 16 and is refused.
    return stamp.size() == 15 ||
           (stamp[15] == '-' && stamp.size() > 16 && digits(16, stamp.size() - 16));
}

// Keeps the permission bits and drops the file type. A failed stat gives 0, which matches none of
// the modes the tests expect.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A store in a fresh folder (which Synchronize has to create) and a capture
// of everything logged.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_temp.Path();
        ASSERT_FALSE(m_root.empty());
        m_folder = m_root / "VyraSource";
        m_file = m_folder / "defaults.json";
        // The sink captures this and may be called from whichever thread logs, hence the mutex
        // around m_log.
        SystemLog::SetSinkForTesting([this](int, std::string_view text) {
            std::lock_guard lock(m_logMutex);
            m_log.emplace_back(text);
        });
    }
    void TearDown() override {
        // The sink refers to the fixture's members, so it must be gone before they are destroyed.
        SystemLog::SetSinkForTesting(nullptr);
    }

    // Sorted because directory iteration has no defined order, which lets tests compare the whole
    // list. The error_code overload turns a missing folder into an empty list instead of an
    // exception.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_folder, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t TempFileCount() const {
        size_t count = 0;
        for (const auto& name : FolderNames()) count += name.find(".tmp-") != std::string::npos;
        return count;
    }
    std::vector<std::string> CorruptNames() const {
        std::vector<std::string> names;
        for (const auto& name : FolderNames()) {
            if (name.find(".corrupt-") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }
    bool Logged(const std::string& part) {
        std::lock_guard lock(m_logMutex);
        for (const auto& line : m_log) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    // Declared first, so it is destroyed last, after the members that hold paths inside it.
    test::TempFolder m_temp{"vyra-defaults"};
    fs::path m_root;
    fs::path m_folder;
    fs::path m_file;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

TEST_F(UserDefaultsTest, EveryTypeSurvivesARoundTrip) {
    // Covers each possible byte value once, including zero and those that are not valid UTF-8 on
    // their own.
    std::vector<uint8_t> allBytes(256);
    for (size_t i = 0; i < allBytes.size(); ++i) allBytes[i] = static_cast<uint8_t>(i);
    // The trailing zero byte would be lost if the length were taken from a terminator instead of
    // the size argument.
    const uint8_t key[] = {0xde, 0xad, 0xbe, 0xef, 0x00};
    const json cameras = json::array({
        {{"name", "Front door"}, {"key", UserDefaults::DataValue(key, sizeof key)}},
        {{"name", "Garage"}, {"enabled", false}},
    });
    {
        // The writing store lives in its own scope, so the values checked below can only have come
        // from the file.
        UserDefaults defaults(m_file);
        EXPECT_EQ(defaults.Load(), UserDefaults::LoadResult::Missing);
        defaults.SetBool("bool", true);
        // Both limits lie far beyond 2^53, so they would not both survive a detour through double.
        defaults.SetInteger("min", std::numeric_limits<int64_t>::min());
        defaults.SetInteger("max", std::numeric_limits<int64_t>::max());
        defaults.SetDouble("double", 0.1);
        defaults.SetString("string", "Kamera \xc3\xa9t\xc3\xa9 \"quoted\"\n");
        defaults.SetData("data", allBytes.data(), allBytes.size());
        // Zero bytes are still a value: it must read back as an empty vector, not as a missing
        // key.
        defaults.SetData("empty", nullptr, 0);
        defaults.Set("cameras", cameras);
        defaults.Set("dictionary", json{{"a", 1}, {"b", json::array({1, 2})}});
        ASSERT_TRUE(defaults.Synchronize());
    }
    UserDefaults loaded(m_file);
    ASSERT_EQ(loaded.Load(), UserDefaults::LoadResult::Loaded);
    EXPECT_EQ(loaded.Bool("bool"), true);
    EXPECT_EQ(loaded.Integer("min"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(loaded.Integer("max"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(loaded.Double("double"), 0.1);
    EXPECT_EQ(loaded.String("string"), "Kamera \xc3\xa9t\xc3\xa9 \"quoted\"\n");
    EXPECT_EQ(loaded.Data("data"), allBytes);
    EXPECT_EQ(loaded.Data("empty"), std::vector<uint8_t>{});
    EXPECT_EQ(loaded.Array("cameras"), cameras);
    EXPECT_EQ(loaded.Dictionary("dictionary"), (json{{"a", 1}, {"b", json::array({1, 2})}}));

    const auto readCameras = loaded.Array("cameras");
    ASSERT_TRUE(readCameras);
    // Binary data nested inside an array is not reached by Data(), so it is unwrapped by hand from
    // the element.
    EXPECT_EQ(UserDefaults::DataFromValue((*readCameras)[0]["key"]),
              std::vector<uint8_t>(key, key + sizeof key));
    // An ordinary string is not taken for binary data, even though it is text like the wrapper's
    // content.
    EXPECT_EQ(UserDefaults::DataFromValue((*readCameras)[0]["name"]), std::nullopt);

    loaded.Remove("bool");
    EXPECT_EQ(loaded.Bool("bool"), std::nullopt);
    EXPECT_EQ(loaded.Object("bool"), std::nullopt);
}

TEST_F(UserDefaultsTest, ValuesOfTheWrongTypeReadAsMissing) {
    using std::nullopt;
    // One stored value and what each typed getter must make of it; nullopt or false means the
    // getter reports the key as missing.
    struct Case {
        json value;
        std::optional<bool> asBool;
        std::optional<int64_t> asInteger;
        std::optional<double> asDouble;
        bool isString, isData, isArray, isDictionary;
    };
    // Numbers convert among themselves: nonzero reads as true, and fractions are cut toward zero,
    // so 2.9 gives 2 and -2.9 gives -2. A number outside int64_t, such as 1e300, has no integer
    // reading but keeps its double one. Booleans read as 1 or 0 but not as doubles, and the text
    // "12" is not parsed as a number.
    const Case cases[] = {
        {true, true, 1, nullopt, false, false, false, false},
        {false, false, 0, nullopt, false, false, false, false},
        {0, false, 0, 0.0, false, false, false, false},
        {-7, true, -7, -7.0, false, false, false, false},
        {std::numeric_limits<uint64_t>::max(), true, nullopt, 18446744073709551615.0, false, false,
         false, false},
        {2.9, true, 2, 2.9, false, false, false, false},
        {-2.9, true, -2, -2.9, false, false, false, false},
        {0.0, false, 0, 0.0, false, false, false, false},
        {1e300, true, nullopt, 1e300, false, false, false, false},
        {"12", nullopt, nullopt, nullopt, true, false, false, false},
        {nullptr, nullopt, nullopt, nullopt, false, false, false, false},
        {json::array({1}), nullopt, nullopt, nullopt, false, false, true, false},
        {json{{"a", 1}}, nullopt, nullopt, nullopt, false, false, false, true},
        {json{{"$data", "AAE="}}, nullopt, nullopt, nullopt, false, true, false, false},
        // A wrapper is exactly one "$data" member; one holding no text is no value.
        {json{{"$data", 5}}, nullopt, nullopt, nullopt, false, false, false, false},
        {json{{"$data", "AA=="}, {"x", 1}}, nullopt, nullopt, nullopt, false, false, false, true},
    };
    UserDefaults defaults(m_file);
    for (const auto& c : cases) {
        defaults.Set("k", c.value);
        const std::string shown = c.value.dump();
        EXPECT_EQ(defaults.Object("k"), c.value) << shown;
        EXPECT_EQ(defaults.Bool("k"), c.asBool) << shown;
        EXPECT_EQ(defaults.Integer("k"), c.asInteger) << shown;
        EXPECT_EQ(defaults.Double("k"), c.asDouble) << shown;
        EXPECT_EQ(defaults.String("k").has_value(), c.isString) << shown;
        EXPECT_EQ(defaults.Data("k").has_value(), c.isData) << shown;
        EXPECT_EQ(defaults.Array("k").has_value(), c.isArray) << shown;
        EXPECT_EQ(defaults.Dictionary("k").has_value(), c.isDictionary) << shown;
    }
    // The loop leaves its last value under "k", the object with an extra member beside "$data",
    // which counts as a dictionary and not as data.
    EXPECT_EQ(defaults.Data("k"), std::nullopt);
    // "AAE=" is Base64 for the two bytes 0 and 1.
    defaults.Set("k", json{{"$data", "AAE="}});
    EXPECT_EQ(defaults.Data("k"), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(defaults.Object("absent"), std::nullopt);
    EXPECT_EQ(defaults.Bool("absent"), std::nullopt);
}

TEST_F(UserDefaultsTest, BinaryValuesAreWrittenAsDataWrappers) {
    UserDefaults defaults(m_file);
    const uint8_t bytes[] = {0x00, 0x01, 0xff};
    defaults.SetData("blob", bytes, sizeof bytes);
    ASSERT_TRUE(defaults.Synchronize());
    const json document = json::parse(ReadText(m_file));
    // Three bytes make exactly four Base64 characters without padding: 00 01 ff splits into the
    // 6-bit groups 0, 0, 7 and 63, which are A, A, H and /.
    EXPECT_EQ(document, (json{{"blob", {{"$data", "AAH/"}}}}));
}

TEST_F(UserDefaultsTest, FileIsAlways0600InA0700Folder) {
    const mode_t oldMask = umask(0);  // would leave 0666 / 0777 without care
    UserDefaults defaults(m_file);
    defaults.SetInteger("n", 1);
    const bool saved = defaults.Synchronize();
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ModeOf(m_folder), 0700u);
    EXPECT_EQ(ModeOf(m_file), 0600u);

    chmod(m_file.c_str(), 0644);
    // A new value is needed here, since Synchronize would otherwise skip the write and leave the
    // mode at 0644.
    defaults.SetInteger("n", 2);
    ASSERT_TRUE(defaults.Synchronize());
    EXPECT_EQ(ModeOf(m_file), 0600u);
    // The lock file stays beside the document, while no temp file may be left over.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

TEST_F(UserDefaultsTest, UnchangedStoreIsNotWrittenAgain) {
    UserDefaults defaults(m_file);
    EXPECT_TRUE(defaults.Synchronize());  // nothing ever set: nothing written
    EXPECT_FALSE(fs::exists(m_file));

    defaults.SetString("name", "a");
    ASSERT_TRUE(defaults.Synchronize());
    // Removing the file shows whether a later Synchronize writes.
    fs::remove(m_file);
    EXPECT_TRUE(defaults.Synchronize());
    defaults.SetString("name", "a");  // the same value is no change
    EXPECT_TRUE(defaults.Synchronize());
    EXPECT_FALSE(fs::exists(m_file));

    defaults.SetString("name", "b");
    ASSERT_TRUE(defaults.Synchronize());
    EXPECT_TRUE(fs::exists(m_file));

    UserDefaults loaded(m_file);
    ASSERT_EQ(loaded.Load(), UserDefaults::LoadResult::Loaded);
    fs::remove(m_file);
    EXPECT_TRUE(loaded.Synchronize());  // just loaded: nothing to write
    EXPECT_FALSE(fs::exists(m_file));
    loaded.Remove("name");
    ASSERT_TRUE(loaded.Synchronize());
    // Removing the last key counts as a change and writes an empty object; it does not delete the
    // file.
    EXPECT_EQ(json::parse(ReadText(m_file)), json::object());
}

TEST_F(UserDefaultsTest, CorruptFilesAreSetAsideNeverOverwritten) {
    // Three kinds of damage: JSON cut off in the middle, valid JSON whose top level is not an
    // object, and an empty file.
    const std::string contents[] = {"{\"cut off\": tr", "[1, 2, 3]\n", ""};
    ASSERT_TRUE(fs::create_directories(m_folder));
    for (size_t i = 0; i < std::size(contents); ++i) {
        WriteText(m_file, contents[i]);
        UserDefaults defaults(m_file);
        // Set before Load to show that a failed load also clears what was in memory.
        defaults.SetString("stale", "memory");
        EXPECT_EQ(defaults.Load(), UserDefaults::LoadResult::CorruptSetAside) << i;
        EXPECT_EQ(defaults.Object("stale"), std::nullopt);  // starts empty
        EXPECT_FALSE(fs::exists(m_file));
        EXPECT_TRUE(Logged("set aside")) << i;

        defaults.SetInteger("fresh", static_cast<int64_t>(i));
        ASSERT_TRUE(defaults.Synchronize());
        EXPECT_EQ(json::parse(ReadText(m_file)), (json{{"fresh", i}}));
    }
    // Three in quick succession: names in the same second get a suffix.
    const auto corrupt = CorruptNames();
    ASSERT_EQ(corrupt.size(), std::size(contents));
    std::vector<std::string> kept;
    for (const auto& name : corrupt) {
        EXPECT_TRUE(IsCorruptName(name)) << name;
        kept.push_back(ReadText(m_folder / name));
    }
    // Contents are compared as sorted lists, so the check does not depend on which name each
    // damaged file was given.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> want(std::begin(contents), std::end(contents));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want);
}

TEST_F(UserDefaultsTest, AFifoAtThePathIsUnreadableAndDoesNotBlock) {
    ASSERT_TRUE(fs::create_directories(m_folder));
    ASSERT_EQ(mkfifo(m_file.c_str(), 0600), 0);
    UserDefaults defaults(m_file);
    // Load runs on its own thread so that the test can notice when it hangs.
    auto load = std::async(std::launch::async, [&] { return defaults.Load(); });
    // A guard against a hang only: a blocked open is released by opening the
    // FIFO's other end, and the test fails.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // With O_NONBLOCK this open cannot hang as well: it fails at once when no reader has the
        // FIFO open.
        const int writer = open(m_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
        ADD_FAILURE() << "Load blocked on the FIFO";
    }
    EXPECT_EQ(load.get(), UserDefaults::LoadResult::Unreadable);
    EXPECT_TRUE(Logged("cannot read"));
    EXPECT_EQ(fs::status(m_file).type(), fs::file_type::fifo) << "left as it is";
}

TEST_F(UserDefaultsTest, LoadRemovesTempFilesLeftByACrash) {
    ASSERT_TRUE(fs::create_directories(m_folder));
    WriteText(m_file, "{\"kept\": 1}");
    WriteText(m_folder / "defaults.json.tmp-999999-1", "{\"half");
    // Contains ".tmp-" but does not begin with the store's own file name, so the clean-up must
    // leave it alone.
    WriteText(m_folder / "other.tmp-1", "not ours");
    UserDefaults defaults(m_file);
    EXPECT_EQ(defaults.Load(), UserDefaults::LoadResult::Loaded);
    EXPECT_EQ(defaults.Integer("kept"), 1);
    // The lock file is expected although nothing was saved: Load alone brings it into being.
    EXPECT_EQ(FolderNames(),
              (std::vector<std::string>{"defaults.json", "defaults.json.lock", "other.tmp-1"}));
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheOldFileAndRemovesTheTempFile) {
    UserDefaults defaults(m_file);
    defaults.SetString("version", "old");
    ASSERT_TRUE(defaults.Synchronize());
    const std::string old = ReadText(m_file);

    // A file size limit makes the write itself fail, even for root.
    defaults.SetString("big", std::string(64 * 1024, 'x'));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
    // returns an error that the store can report.
    auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The 65536-byte string
    // cannot fit in 4096 bytes.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = defaults.Synchronize();
    // The limit and the handler apply to the whole process, so both are restored before the
    // results are checked.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadText(m_file), old);
    EXPECT_EQ(TempFileCount(), 0u);
    EXPECT_TRUE(Logged("cannot write"));
    // The change is still pending and goes out on the next try.
    ASSERT_TRUE(defaults.Synchronize());
    EXPECT_EQ(json::parse(ReadText(m_file))["big"].get<std::string>().size(), 64u * 1024);
}

TEST_F(UserDefaultsTest, AFolderThatCannotExistFailsTheWrite) {
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // the user's privileges.
    WriteText(m_root / "plain-file", "x");
    UserDefaults defaults(m_root / "plain-file" / "VyraSource" / "defaults.json");
    // A path that leads through a regular file counts as having no document yet; the trouble shows
    // only when saving.
    EXPECT_EQ(defaults.Load(), UserDefaults::LoadResult::Missing);
    defaults.SetBool("b", true);
    EXPECT_FALSE(defaults.Synchronize());
    EXPECT_TRUE(Logged("cannot create folder"));
}

TEST_F(UserDefaultsTest, AnotherProcessHoldingTheLockHoldsTheWriterBack) {
    UserDefaults defaults(m_file);
    defaults.SetInteger("n", 1);
    ASSERT_TRUE(defaults.Synchronize());

    // flock locks belong to the open file, so a second open conflicts like
    // another process would.
    const int fd = open((m_folder / "defaults.json.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    defaults.SetInteger("n", 2);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_TRUE(defaults.Synchronize());
        done = true;
    });
    // Gives a writer that ignores the lock time to finish. A slow thread start can hide such a
    // fault but cannot make a correct store fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(defaults.Integer("n"), 2);  // readers are not held back by the disk
    EXPECT_EQ(json::parse(ReadText(m_file))["n"], 1);
    // Closing the descriptor releases the flock and lets the writer go on; it has to happen before
    // join, which would otherwise wait forever.
    close(fd);
    writer.join();
    EXPECT_EQ(json::parse(ReadText(m_file))["n"], 2);
}

TEST_F(UserDefaultsTest, ReadersRunWhileAWriterSynchronizes) {
    UserDefaults defaults(m_file);
    constexpr int64_t kWrites = 200;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int64_t i = 1; i <= kWrites; ++i) {
            defaults.SetString("text", std::to_string(i));  // before the counter that announces it
            defaults.SetInteger("counter", i);
            EXPECT_TRUE(defaults.Synchronize());
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    std::atomic<int> faults{0};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            int64_t last = 0;
            while (writing.load()) {
                // The counter is read before the text, the reverse of the writing order, so a
                // counter above zero means the text was already set. A counter lower than the last
                // one seen would mean a reader got an older state.
                const auto counter = defaults.Integer("counter").value_or(0);
                if (counter < last)
                    ++faults;
                last = counter;
                const auto text = defaults.String("text");
                if (counter > 0 && !text)
                    ++faults;
            }
        });
    }
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(faults.load(), 0);

    UserDefaults loaded(m_file);
    ASSERT_EQ(loaded.Load(), UserDefaults::LoadResult::Loaded);
    EXPECT_EQ(loaded.Integer("counter"), kWrites);
}

// A writer killed at any moment leaves either the previous or the new
// document, and a leftover temp file is never read as the document.
TEST_F(UserDefaultsTest, AKilledWriterLeavesAWholeDocument) {
    // The fixed seed repeats the same sequence of delays in each run, though where a kill lands
    // still depends on timing.
    std::mt19937 random(20240101);
    size_t lastSize = 0;
    for (int round = 0; round < 50; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults defaults(m_file);
            defaults.Load();
            // The child never leaves this loop, so it cannot return into the test runner; only the
            // SIGKILL ends it. Keys carry the round number, so each round adds new ones up to
            // 2000.
            for (int64_t i = 0;; ++i) {
                if (i < 2000)
                    defaults.SetString("key-" + std::to_string(round) + "-" + std::to_string(i),
                                       std::string(100, 'v'));
                // Set before each Synchronize, so even the first saved document has "writes" and
                // changes on every pass keep the child writing after the keys stop.
                defaults.SetInteger("writes", i);
                defaults.Synchronize();
            }
        }
        // A delay from 0 to just under 20 ms spreads the kills over loading, writing and the time
        // between saves.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can no longer write or hold the lock, so the checks below
        // see a settled folder.
        ASSERT_EQ(waitpid(child, &status, 0), child);

        if (!fs::exists(m_file)) {
            EXPECT_EQ(lastSize, 0u) << "round " << round;  // absent only before the first save
            continue;
        }
        // Parsing without exceptions turns a damaged document into a discarded value, which
        // is_object then rejects.
        const json document = json::parse(ReadText(m_file), nullptr, false);
        ASSERT_TRUE(document.is_object()) << "round " << round;
        // Each child loads the previous document and only adds keys or updates "writes", so a
        // smaller document would mean that saved data was lost.
        EXPECT_GE(document.size(), lastSize) << "round " << round;  // never an older or partial one
        lastSize = document.size();

        UserDefaults reader(m_file);
        ASSERT_EQ(reader.Load(), UserDefaults::LoadResult::Loaded) << "round " << round;
        EXPECT_EQ(reader.Object("writes"), document.at("writes")) << "round " << round;
        // Checked after Load, which is what clears the temp file a killed writer may have left.
        EXPECT_EQ(TempFileCount(), 0u) << "round " << round;
        EXPECT_TRUE(CorruptNames().empty()) << "round " << round;
    }
    // Guards against an empty success: if each child had died before its first save, all rounds
    // would have been skipped.
    EXPECT_GT(lastSize, 0u);
}

}  // namespace
}  // namespace vyra

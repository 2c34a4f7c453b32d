/*
 * Tests the application settings through their getters and setters, on a store that writes to a
 * JSON file in a temporary folder. Some values sit under global keys, others under "BundleOptions"
 * in one dictionary per installation, keyed by the SHA-1 of the installation's path; the account
 * password is kept scrambled under "Password2". The fixture installs its store as the process-wide
 * one before a test and takes it out before destroying it. Many results are checked both through
 * the getters and with command-line tools on the flushed file, so a mistake shared by reading and
 * writing still shows.
 */
#include "core/AppSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/HostName.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPathA = "/opt/VyraSource A/bin";
constexpr const char* kPathB = "/home/user/Apps/VyraSource B";
// Non-ASCII: hashing a prefix of the UTF-8 bytes instead of all of them shows.
constexpr const char* kPathUnicode = "/home/jürgen/Programme/Vyrä Sourcé €";

// The command's standard output.
// The command's standard output without its line end.
std::string RunCommand(const std::string& command) {
    // The test:: prefix is needed: without it the name would find this function and recurse.
    std::string out = test::RunCommand(command).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool IsValidUtf8(const std::string& text) {
    try {
        (void)json(text).dump();  // strict: throws on invalid UTF-8
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// A store in a fresh folder installed as the settings store; the bundle path
// points at installation A and the XDG folders into the test folder, so
// nothing reaches the user's real files.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_temp.Path();
        ASSERT_FALSE(m_root.empty());
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
        UseInstallation(kPathA);
        m_file = m_root / "config" / "VyraSource" / "defaults.json";
        // The folder is fresh and the store gets no Load call, so a test starts with nothing
        // stored.
        m_store = std::make_unique<UserDefaults>(m_file);
        // Only a raw pointer is handed over; the fixture keeps ownership, so m_store must live
        // until the pointer is replaced.
        SetSettingsStoreForTesting(m_store.get());
    }

    void TearDown() override {
        // Pending writes go to the test store, before it is uninstalled.
        FlushSettings();
        // This has to come before m_store.reset(), or the installed pointer would refer to a
        // destroyed store.
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting(nullptr);
        unsetenv("VYRA_BUNDLE_PATH");
        m_store.reset();
    }

    // Tests call this in the middle of their work to act as another installation. The store stays
    // the same; only the dictionary used inside "BundleOptions" changes, because the key follows
    // the variable's current value.
    static void UseInstallation(const char* path) { setenv("VYRA_BUNDLE_PATH", path, 1); }

    // sha1sum over the path's bytes, written to a file so no shell quoting
    // touches them.
    std::string Sha1SumOf(const std::string& text) {
        // The temporary stream below is destroyed at the end of its statement, which closes the
        // file, so the bytes are written out before sha1sum reads them.
        const fs::path file = m_root / "sha1-input";
        std::ofstream(file, std::ios::binary) << text;
        // sha1sum prints 40 hex digits and then the file name; the cut keeps the digits. If the
        // command prints nothing, the result is empty rather than an exception.
        return RunCommand("sha1sum '" + file.string() + "'").substr(0, 40);
    }

    // jq's compact answer for the flushed settings file.
    std::string Jq(const std::string& filter) {
        // jq reads the file, not the store, so pending changes must be written first. EXPECT is
        // used because ASSERT cannot return from a function with a result. The filter is placed in
        // single quotes for the shell and so must not contain one.
        EXPECT_TRUE(FlushSettings());
        return RunCommand("jq -c '" + filter + "' '" + m_file.string() + "'");
    }

    // A missing dictionary becomes JSON null, which compares unequal to an expected object instead
    // of ending the test with an exception.
    json BundleOptions() { return m_store->Dictionary("BundleOptions").value_or(json()); }

    test::TempFolder m_temp{"vyra-appsettings"};
    fs::path m_root;
    fs::path m_file;
    std::unique_ptr<UserDefaults> m_store;
};

// Every getter as JSON, so one table covers all of them.
struct Getter {
    const char* name;
    std::function<json()> get;
};

// StoredGlobalValues uses one name both as the storage key and to look up the getter, so the names
// it uses must equal the stored keys. GetSourceDescription does not fit in here: it stores a
// default when it finds none, which would break the check that reading defaults stores nothing.
const std::vector<Getter>& Getters() {
    using namespace AppSettings;
    static const std::vector<Getter> getters = {
        {"AutoStart", [] { return json(GetAutoStart()); }},
        {"PortRangeSet", [] { return json(GetPortRangeSet()); }},
        {"PortRangeStart", [] { return json(GetPortRangeStart()); }},
        {"PortRangeEnd", [] { return json(GetPortRangeEnd()); }},
        {"SkipMenuBarNotice", [] { return json(GetSkipMenuBarNotice()); }},
        {"SendServerKeepAlives", [] { return json(GetSendServerKeepAlives()); }},
        {"UseOriginalProtocol", [] { return json(GetUseOriginalProtocol()); }},
        {"PublicProxyEnabled", [] { return json(GetPublicProxyEnabled()); }},
        {"PublicProxyAutoConfigRouter", [] { return json(GetPublicProxyAutoConfigRouter()); }},
        {"PublicProxyPort", [] { return json(GetPublicProxyPort()); }},
        {"AutoConfigRouter", [] { return json(GetAutoConfigRouter()); }},
        {"DisableLANOnlyConnectivity", [] { return json(GetDisableLANOnlyConnectivity()); }},
        {"Login", [] { return json(GetLogin()); }},
        {"Password", [] { return json(GetPassword()); }},
        {"ImageCompressionFactor", [] { return json(GetImageCompressionFactor()); }},
        {"MotionDetectionWait", [] { return json(GetMotionDetectionWait()); }},
        {"MotionEventPlaybackMinDelay", [] { return json(GetMotionEventPlaybackMinDelay()); }},
        {"LastUniqueAudioID", [] { return json(GetLastUniqueAudioID()); }},
        {"LastUniqueVideoID", [] { return json(GetLastUniqueVideoID()); }},
        {"MJPEG_URL", [] { return json(GetMjpegUrl()); }},
        {"MJPEG_Login", [] { return json(GetMjpegLogin()); }},
        {"MJPEG_Pass", [] { return json(GetMjpegPass()); }},
        {"MJPEG_Type", [] { return json(GetMjpegType()); }},
        {"LastCameraTabIndex", [] { return json(GetLastCameraTabIndex()); }},
    };
    return getters;
}

// An unknown name marks the test as failed and yields null, so a misspelt table row cannot pass
// unnoticed.
json Get(const std::string& name) {
    for (const Getter& getter : Getters()) {
        if (name == getter.name)
            return getter.get();
    }
    ADD_FAILURE() << "no getter " << name;
    return json();
}

TEST_F(AppSettingsTest, DefaultsWithNothingStored) {
    // The JSON library turns a braced list into an object when every item is a pair that starts
    // with text, so these rows become keys and values.
    const json expected = {
        {"AutoStart", false},
        {"PortRangeSet", false},
        {"PortRangeStart", 13000},
        {"PortRangeEnd", 13100},
        {"SkipMenuBarNotice", false},
        {"SendServerKeepAlives", false},
        {"UseOriginalProtocol", false},
        {"PublicProxyEnabled", false},
        {"PublicProxyAutoConfigRouter", true},
        {"PublicProxyPort", 13000},
        {"AutoConfigRouter", false},
        {"DisableLANOnlyConnectivity", false},
        {"Login", ""},
        {"Password", ""},
        {"ImageCompressionFactor", 0.0},
        {"MotionDetectionWait", 500},
        {"MotionEventPlaybackMinDelay", 0},
        {"LastUniqueAudioID", ""},
        {"LastUniqueVideoID", ""},
        {"MJPEG_URL", ""},
        {"MJPEG_Login", ""},
        {"MJPEG_Pass", ""},
        {"MJPEG_Type", 0},
        {"LastCameraTabIndex", 0},
    };
    // A getter without a row here would make at() throw, but a row without a getter would go
    // unseen; comparing the sizes catches that.
    ASSERT_EQ(expected.size(), Getters().size());
    for (const Getter& getter : Getters()) {
        EXPECT_EQ(getter.get(), expected.at(getter.name)) << getter.name;
    }
    // Reading defaults stores nothing.
    EXPECT_EQ(m_store->Object("BundleOptions"), std::nullopt);
    // With neither password key present there is nothing to migrate, so reading the password must
    // not create "Password2".
    EXPECT_EQ(m_store->Object("Password2"), std::nullopt);
}

TEST_F(AppSettingsTest, StoredGlobalValues) {
    // For the ports and MotionDetectionWait a stored 0 means "not set" and gives the default, so 0
    // reads as 13000, 13100 or 500. Booleans also accept numbers: 1 reads as true, and 0 as false
    // even where the default is true.
    const struct {
        const char* key;
        json stored;
        json expected;
    } cases[] = {
        {"PortRangeStart", 0, 13000},
        {"PortRangeStart", 14000, 14000},
        {"PortRangeStart", "14000", 13000},  // wrong type reads as missing
        {"PortRangeStart", 1e30, 13000},     // no int value
        {"PortRangeEnd", 0, 13100},
        {"PortRangeEnd", 14100, 14100},
        {"PublicProxyPort", 0, 13000},
        {"PublicProxyPort", 8080, 8080},
        {"MotionDetectionWait", 0, 500},
        {"MotionDetectionWait", 250, 250},
        {"MotionEventPlaybackMinDelay", 1500, 1500},
        {"PublicProxyAutoConfigRouter", false, false},
        {"PublicProxyAutoConfigRouter", 0, false},
        {"AutoStart", true, true},
        {"AutoStart", 1, true},  // a boolean number
        {"SendServerKeepAlives", true, true},
        {"UseOriginalProtocol", true, true},
        {"SkipMenuBarNotice", true, true},
        {"ImageCompressionFactor", 0.75, 0.75},
        {"Login", "someone@example.com", "someone@example.com"},
        {"Login", 5, ""},
    };
    for (const auto& c : cases) {
        // Writing straight to the store gets past the typed setters, which is how the wrongly
        // typed values come in.
        m_store->Set(c.key, c.stored);
        EXPECT_EQ(Get(c.key), c.expected) << c.key << " = " << c.stored.dump();
        // Several rows in a row share a key; removing it keeps one row's value from answering for
        // the next.
        m_store->Remove(c.key);
    }
}

TEST_F(AppSettingsTest, GlobalSettersStoreTheirKeysAndPersist) {
    using namespace AppSettings;
    // Each setter on its own must reach the file: the flush before it wrote
    // everything earlier.
    const struct {
        std::function<void()> set;
        // ".BundleOptions[]" walks over the dictionaries of all installations, so the filters need
        // no hash. The results have one element because only installation A has been written to.
        // Binary data is saved as an object whose single key is "$data", which is what the
        // password row sees.
        const char* filter;
        const char* inFile;
    } cases[] = {
        {[] { SetAutoStart(true); }, ".AutoStart", "true"},
        {[] { SetPortRangeSet(true); }, ".PortRangeSet", "true"},
        {[] { SetPortRange(15000, 15100); }, "[.PortRangeStart, .PortRangeEnd]", "[15000,15100]"},
        {[] { SetSkipMenuBarNotice(true); }, ".SkipMenuBarNotice", "true"},
        {[] { SetPublicProxyEnabled(true); }, ".PublicProxyEnabled", "true"},
        {[] { SetPublicProxyAutoConfigRouter(false); }, ".PublicProxyAutoConfigRouter", "false"},
        {[] { SetPublicProxyPort(15500); }, ".PublicProxyPort", "15500"},
        {[] { SetLogin("user@example.com"); }, ".Login", "\"user@example.com\""},
        {[] { SetPassword("pw"); }, ".Password2 | keys", "[\"$data\"]"},
        {[] { SetAutoConfigRouter(true); }, "[.BundleOptions[].AutoConfigRouter]", "[true]"},
        {[] { SetDisableLANOnlyConnectivity(true); },
         "[.BundleOptions[].DisableLANOnlyConnectivity]", "[true]"},
        {[] { SetLastUniqueAudioID("a1"); }, "[.BundleOptions[].LastUniqueAudioID]", "[\"a1\"]"},
        {[] { SetLastUniqueVideoID("v1"); }, "[.BundleOptions[].LastUniqueVideoID]", "[\"v1\"]"},
        {[] { SetLastCameraTabIndex(2); }, "[.BundleOptions[].LastCameraTabIndex]", "[2]"},
        {[] { SetSourceDescription("Porch"); }, "[.BundleOptions[].VyraSourceDescription]",
         "[\"Porch\"]"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(FlushSettings());
        c.set();
        EXPECT_EQ(Jq(c.filter), c.inFile) << c.filter;
    }

    // A store loaded from the file reads the same values back.
    UserDefaults reloaded(m_file);
    ASSERT_EQ(reloaded.Load(), UserDefaults::LoadResult::Loaded);
    // Without this the getters would still answer from m_store, which holds the same values in
    // memory, and the file would not be tested.
    SetSettingsStoreForTesting(&reloaded);
    EXPECT_TRUE(GetAutoStart());
    EXPECT_TRUE(GetPortRangeSet());
    EXPECT_EQ(GetPortRangeStart(), 15000);
    EXPECT_EQ(GetPortRangeEnd(), 15100);
    EXPECT_TRUE(GetSkipMenuBarNotice());
    EXPECT_TRUE(GetPublicProxyEnabled());
    EXPECT_FALSE(GetPublicProxyAutoConfigRouter());
    EXPECT_EQ(GetPublicProxyPort(), 15500);
    EXPECT_EQ(GetLogin(), "user@example.com");
    EXPECT_EQ(GetPassword(), "pw");
    EXPECT_TRUE(GetAutoConfigRouter());
    EXPECT_TRUE(GetDisableLANOnlyConnectivity());
    EXPECT_EQ(GetLastUniqueAudioID(), "a1");
    EXPECT_EQ(GetLastUniqueVideoID(), "v1");
    EXPECT_EQ(GetLastCameraTabIndex(), 2);
    EXPECT_EQ(GetSourceDescription(), "Porch");
    // The reloaded store is a local that ends with this test, while TearDown still flushes the
    // installed one. The port checks below also write through m_store.
    SetSettingsStoreForTesting(m_store.get());

    // Storing 0 as a port gives the default back.
    SetPortRange(0, 0);
    SetPublicProxyPort(0);
    EXPECT_EQ(GetPortRangeStart(), 13000);
    EXPECT_EQ(GetPortRangeEnd(), 13100);
    EXPECT_EQ(GetPublicProxyPort(), 13000);
}

TEST_F(AppSettingsTest, InstallationKeyIsTheSha1OfTheWholePath) {
    for (const char* path : {kPathA, kPathB, kPathUnicode}) {
        UseInstallation(path);
        const std::string expected = Sha1SumOf(path);
        // Catches a sha1sum that failed or is not installed, which would otherwise look like a
        // wrong key.
        ASSERT_EQ(expected.size(), 40u);
        EXPECT_EQ(AppSettings::InstallationKey(), expected) << path;
    }
}

TEST_F(AppSettingsTest, FirstPerInstallationOptionCreatesOneDictionary) {
    AppSettings::SetAutoConfigRouter(true);
    // The doubled braces matter: the outer pair makes the object and the inner one its key and
    // value. With single braces the library would build an array.
    const json expected = {{Sha1SumOf(kPathA), {{"AutoConfigRouter", true}}}};
    EXPECT_EQ(BundleOptions(), expected);
    EXPECT_EQ(Jq(".BundleOptions"), expected.dump());
    EXPECT_TRUE(AppSettings::GetAutoConfigRouter());
    EXPECT_EQ(AppSettings::GetBundleOption("AutoConfigRouter"), json(true));
    // The raw option tells "never set" (nullopt) from a stored false, a difference the boolean
    // getter hides.
    EXPECT_EQ(AppSettings::GetBundleOption("DisableLANOnlyConnectivity"), std::nullopt);

    UseInstallation(kPathB);
    EXPECT_FALSE(AppSettings::GetAutoConfigRouter());
    EXPECT_EQ(AppSettings::GetBundleOption("AutoConfigRouter"), std::nullopt);
}

TEST_F(AppSettingsTest, InstallationsKeepSeparateValues) {
    using namespace AppSettings;
    UseInstallation(kPathA);
    SetAutoConfigRouter(true);
    SetDisableLANOnlyConnectivity(true);  // a second option keeps the first
    SetLastCameraTabIndex(3);

    UseInstallation(kPathB);
    EXPECT_FALSE(GetAutoConfigRouter());
    EXPECT_FALSE(GetDisableLANOnlyConnectivity());
    EXPECT_EQ(GetLastCameraTabIndex(), 0);
    // False is also the default, but setting it must still store it: the expected dictionary for
    // installation B below contains the key.
    SetDisableLANOnlyConnectivity(false);
    SetLastCameraTabIndex(5);

    UseInstallation(kPathA);
    // A setter for one installation has to carry over the other's dictionary, since both live in
    // the same "BundleOptions" value.
    EXPECT_TRUE(GetAutoConfigRouter());
    EXPECT_TRUE(GetDisableLANOnlyConnectivity());
    EXPECT_EQ(GetLastCameraTabIndex(), 3);
    UseInstallation(kPathB);
    EXPECT_EQ(GetLastCameraTabIndex(), 5);

    const json expected = {
        {Sha1SumOf(kPathA),
         {{"AutoConfigRouter", true},
          {"DisableLANOnlyConnectivity", true},
          {"LastCameraTabIndex", 3}}},
        {Sha1SumOf(kPathB), {{"DisableLANOnlyConnectivity", false}, {"LastCameraTabIndex", 5}}},
    };
    EXPECT_EQ(BundleOptions(), expected);
    // This compares text, so key order counts. dump() writes keys sorted and jq -c keeps the order
    // of the file, so the file must have them sorted too.
    EXPECT_EQ(Jq(".BundleOptions"), expected.dump());
}

TEST_F(AppSettingsTest, BundleOptionValuesAndDamagedDictionaries) {
    const std::string key = Sha1SumOf(kPathA);
    // 1LL << 40 is 1099511627776, too large for a 32-bit int, so the tab index reads as missing
    // and gives 0. The LL is needed because an int cannot be shifted by 40. Damaged or foreign
    // dictionaries likewise end in the getter's default.
    const struct {
        const char* label;
        json bundleOptions;
        const char* getter;
        json expected;
    } cases[] = {
        {"not a dictionary", json::array({1}), "AutoConfigRouter", false},
        {"installation not a dictionary", {{key, "x"}}, "AutoConfigRouter", false},
        {"boolean number", {{key, {{"AutoConfigRouter", 1}}}}, "AutoConfigRouter", true},
        {"text is no boolean", {{key, {{"AutoConfigRouter", "yes"}}}}, "AutoConfigRouter", false},
        {"MJPEG URL",
         {{key, {{"MJPEG_URL", "http://cam/video.mjpg"}}}},
         "MJPEG_URL",
         "http://cam/video.mjpg"},
        {"MJPEG login", {{key, {{"MJPEG_Login", "admin"}}}}, "MJPEG_Login", "admin"},
        {"MJPEG password", {{key, {{"MJPEG_Pass", "pw"}}}}, "MJPEG_Pass", "pw"},
        {"MJPEG type", {{key, {{"MJPEG_Type", 2}}}}, "MJPEG_Type", 2},
        {"tab index", {{key, {{"LastCameraTabIndex", 4}}}}, "LastCameraTabIndex", 4},
        {"tab index too large",
         {{key, {{"LastCameraTabIndex", 1LL << 40}}}},
         "LastCameraTabIndex",
         0},
        {"another installation only", {{Sha1SumOf(kPathB), {{"MJPEG_Type", 2}}}}, "MJPEG_Type", 0},
    };
    for (const auto& c : cases) {
        // Each row replaces the whole value, so nothing has to be removed between rows.
        m_store->Set("BundleOptions", c.bundleOptions);
        EXPECT_EQ(Get(c.getter), c.expected) << c.label;
    }

    // A setter replaces a damaged dictionary instead of failing.
    m_store->Set("BundleOptions", {{key, "x"}});
    AppSettings::SetAutoConfigRouter(true);
    EXPECT_EQ(BundleOptions(), json({{key, {{"AutoConfigRouter", true}}}}));
}

TEST_F(AppSettingsTest, LastUniqueIdsFallBackToTheGlobalKey) {
    using namespace AppSettings;
    // The lookup goes from the installation's own dictionary to the global key. These two values
    // stand for the second step and must never be changed by the setters below.
    m_store->SetString("LastUniqueAudioID", "global-audio");
    m_store->SetString("LastUniqueVideoID", "global-video");
    EXPECT_EQ(GetLastUniqueAudioID(), "global-audio");
    EXPECT_EQ(GetLastUniqueVideoID(), "global-video");

    SetLastUniqueAudioID("usb-audio-1");
    SetLastUniqueVideoID("usb-video-1");
    EXPECT_EQ(GetLastUniqueAudioID(), "usb-audio-1");
    EXPECT_EQ(GetLastUniqueVideoID(), "usb-video-1");
    EXPECT_EQ(m_store->String("LastUniqueAudioID"), "global-audio");  // only per installation
    EXPECT_EQ(m_store->String("LastUniqueVideoID"), "global-video");

    // Installation B has no ids of its own, so it sees the global ones even though A has stored
    // others.
    UseInstallation(kPathB);
    EXPECT_EQ(GetLastUniqueAudioID(), "global-audio");
    EXPECT_EQ(GetLastUniqueVideoID(), "global-video");
}

TEST_F(AppSettingsTest, PasswordIsStoredScrambledAsData) {
    for (const std::string password : {"s3cret", "pässwörd €", ""}) {
        AppSettings::SetPassword(password);
        EXPECT_EQ(AppSettings::GetPassword(), password);
        // The expected bytes come from the same scrambling function, so this checks how they are
        // stored, not the scrambling itself. It also relies on equal text giving equal bytes on
        // every call.
        const ByteBuffer scrambled = ScrambleAccountPassword(password);
        EXPECT_EQ(m_store->Data("Password2"),
                  std::vector<uint8_t>(scrambled.Data(), scrambled.Data() + scrambled.Length()));
        // The file holds base64 of the scrambled bytes, never the text.
        EXPECT_EQ(Jq(".Password2 | keys"), R"(["$data"])");
        // jq -r prints the text without JSON quotes, so base64 can decode it. xxd -p breaks its
        // output after 30 bytes by default; -c 256 keeps longer data on one line to match the hex
        // string.
        EXPECT_EQ(RunCommand("jq -r '.Password2[\"$data\"]' '" + m_file.string() +
                             "' | base64 -d | xxd -p -c 256"),
                  scrambled.ToHexString())
            << password;
        // An empty pattern matches every line for grep, so the empty password is left out. For the
        // others grep -c prints 0 when nothing matches.
        if (!password.empty()) {
            EXPECT_EQ(RunCommand("grep -c -F '" + password + "' '" + m_file.string() + "'"), "0");
        }
    }
}

TEST_F(AppSettingsTest, LegacyPasswordIsMigratedOnFirstRead) {
    m_store->SetString("Password", "legacy pw");
    EXPECT_EQ(AppSettings::GetPassword(), "legacy pw");
    EXPECT_EQ(m_store->Object("Password"), std::nullopt);
    // The old key must be gone from the file as well as from the store, or the plain text would
    // stay on disk.
    EXPECT_EQ(Jq("has(\"Password\")"), "false");
    EXPECT_EQ(Jq(".Password2 | keys"), R"(["$data"])");
    EXPECT_EQ(RunCommand("jq -r '.Password2[\"$data\"]' '" + m_file.string() +
                         "' | base64 -d | xxd -p -c 256"),
              ScrambleAccountPassword("legacy pw").ToHexString());

    // Later reads come from "Password2"; a legacy key that reappears is ignored.
    m_store->SetString("Password", "other");
    EXPECT_EQ(AppSettings::GetPassword(), "legacy pw");
    // The reappeared key keeps its value, so a read that finds "Password2" neither uses nor
    // removes the old one.
    EXPECT_EQ(m_store->String("Password"), "other");
}

// Readers on several threads meet the legacy key at once; none may find
// neither key while another is between storing "Password2" and removing
// "Password".
TEST_F(AppSettingsTest, ConcurrentFirstReadsAllSeeTheMigratedPassword) {
    constexpr int kRounds = 200;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        // The previous round left a migrated password behind; unless it is removed, the reads
        // would find it and never migrate.
        m_store->Remove("Password2");
        m_store->SetString("Password", "legacy");
        // A simple start gate: every thread counts down from 8 and yields until the count is 0, so
        // the first reads happen as close together as possible.
        std::atomic<int> waiting{kThreads};
        std::vector<std::string> results(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                // Each thread writes its own element of a vector that is already full size, so no
                // lock is needed.
                results[i] = AppSettings::GetPassword();
            });
        }
        for (auto& thread : threads) thread.join();
        for (const std::string& result : results) ASSERT_EQ(result, "legacy") << round;
        EXPECT_EQ(m_store->Object("Password"), std::nullopt);
    }
}

TEST_F(AppSettingsTest, SourceDescriptionFromTheHostName) {
    // For a name ending in ".local" that ending is dropped and hyphens become spaces; other names
    // keep their hyphens. "'s VyraSource Pro" adds 17 bytes, so the 33 bytes of "a very long host
    // name for testing" become 50 before the cut.
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"my-mac.local", "my mac's VyraSource Pro"},
        {"my-pc", "my-pc's VyraSource Pro"},
        // 50 bytes, cut to exactly 32.
        {"a-very-long-host-name-for-testing.local", "a very long host name for testin"},
        // "a" and 16 two-byte characters: byte 32 falls inside the 16th, so
        // the cut keeps 15 of them (31 bytes).
        {"aéééééééééééééééé", "aééééééééééééééé"},
        // Three-byte characters: 10 of them are 30 bytes, the 11th would end at 33.
        {"日本語のコンピューター室", "日本語のコンピュータ"},
    };
    for (const auto& c : cases) {
        SetHostNameProviderForTesting([host = std::string(c.host)] { return host; });
        // The getter stores the default it builds, so without this the second row would get the
        // first row's text back.
        m_store->Remove("BundleOptions");
        const std::string description = AppSettings::GetSourceDescription();
        EXPECT_EQ(description, c.expected) << c.host;
        EXPECT_LE(description.size(), 32u);
        EXPECT_TRUE(IsValidUtf8(description)) << c.host;
        EXPECT_EQ(AppSettings::GetBundleOption("VyraSourceDescription"), json(c.expected));
        EXPECT_EQ(Jq("[.BundleOptions[].VyraSourceDescription]"), json::array({c.expected}).dump())
            << c.host;
    }
}

TEST_F(AppSettingsTest, StoredSourceDescriptionWins) {
    SetHostNameProviderForTesting([] { return std::string("host.local"); });
    AppSettings::SetSourceDescription("Front door");
    EXPECT_EQ(AppSettings::GetSourceDescription(), "Front door");

    // An empty stored text is replaced by the host-name default.
    AppSettings::SetSourceDescription("");
    EXPECT_EQ(AppSettings::GetSourceDescription(), "host's VyraSource Pro");
    // The read has also written the default over the stored empty text.
    EXPECT_EQ(AppSettings::GetBundleOption("VyraSourceDescription"), json("host's VyraSource Pro"));
}

TEST_F(AppSettingsTest, SetSourceDescriptionKeepsAtMost32BytesOnABoundary) {
    // 31 bytes and a three-byte euro sign make 34, so the sign is dropped whole and 31 remain;
    // after 29 bytes it ends exactly at 32 and stays. The four-byte character after 30 bytes is
    // dropped in the same way. In the last row the "t" of "Südseite" is byte 32.
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {std::string(32, 'x'), std::string(32, 'x')},
        {std::string(40, 'x'), std::string(32, 'x')},
        {std::string(31, 'x') + "€", std::string(31, 'x')},
        {std::string(29, 'x') + "€", std::string(29, 'x') + "€"},
        {std::string(30, 'x') + "\xF0\x9F\x93\xB7", std::string(30, 'x')},
        {"Kamera \xF0\x9F\x93\xB7 Garten \xF0\x9F\x8C\xB3 Südseite",
         "Kamera \xF0\x9F\x93\xB7 Garten \xF0\x9F\x8C\xB3 Südseit"},
    };
    for (const auto& c : cases) {
        AppSettings::SetSourceDescription(c.text);
        const std::string stored = AppSettings::GetSourceDescription();
        EXPECT_EQ(stored, c.stored) << c.text;
        EXPECT_TRUE(IsValidUtf8(stored)) << c.text;
    }
    // Every row overwrote the same option, so the file holds the last one. The index 5 must follow
    // if rows are added.
    EXPECT_EQ(Jq("[.BundleOptions[].VyraSourceDescription]"),
              json::array({std::string(cases[5].stored)}).dump());
}

}  // namespace
}  // namespace vyra

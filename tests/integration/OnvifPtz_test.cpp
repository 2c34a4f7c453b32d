// The ONVIF pan/tilt client against lighttpd on 127.0.0.1 with Digest
// authentication. A CGI per service saves each request (its Content-Type,
// which carries the SOAP action, and its body) and answers with a canned
// reply; xmllint reads the saved requests, independently of the builder.
// The manager's completions run on the test's own main queue.
#include "capture/SOAPManager.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "peers/CameraWebServers.h"
#include "platform/ManualClock.h"
#include "platform/SystemLog.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using Auth = testing::LighttpdCameraServer::Auth;

constexpr const char* kUser = "admin";
// The password holds a space and a colon, so a client that splits or quotes credentials carelessly
// cannot log in. TearDown searches the log for this exact text.
constexpr const char* kPassword = "s3cret pass:word";
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMedia = "http://www.onvif.org/ver20/media/wsdl";
constexpr const char* kPtz = "http://www.onvif.org/ver20/ptz/wsdl";

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Body fragments may use the tds, trt and tptz prefixes because the root declares them. The tt
// prefix is not declared here, so a fragment that uses it must declare it itself, or the reply is
// not namespace-correct.
std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver20/media/wsdl\" "
           "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// A vector of pairs keeps the order of the services and lets a namespace appear twice, which a map
// would not. Names and addresses go in unescaped, so they must hold no XML special characters.
std::string ServicesReply(const std::vector<std::pair<std::string, std::string>>& services) {
    std::string list;
    for (const auto& [nameSpace, address] : services)
        list += "<tds:Service><tds:Namespace>" + nameSpace + "</tds:Namespace><tds:XAddr>" +
                address + "</tds:XAddr><tds:Version><tt:Major xmlns:tt=\"" + nameSpace +
                "\">2</tt:Major></tds:Version></tds:Service>";
    return Envelope("<tds:GetServicesResponse>" + list + "</tds:GetServicesResponse>");
}

const std::string kConfigurationsReply = Envelope(
    "<tptz:GetConfigurationsResponse><tptz:PTZConfiguration token=\"ptz0\"/>"
    "</tptz:GetConfigurationsResponse>");
// A CGI has one reply for whatever operation it is asked, so a test that installs this before
// Connect also answers GetConfigurations with it.
const std::string kMoveReply = Envelope("<tptz:RelativeMoveResponse/>");

// One request a CGI saved.
struct SavedRequest {
    std::string service;  // the CGI's name
    std::string contentType;
    // A path rather than the text, because xmllint reads a file. It is good for as long as the
    // fixture's record folder exists.
    std::filesystem::path body;

    // What xmllint makes of an XPath expression over the body.
    std::string XPath(const std::string& expression) const {
        // Error output is dropped, so a failed expression and an empty node both come back as an
        // empty string. Where the difference matters, ask for a count() as well.
        std::string value = test::RunCommand("xmllint --xpath " + test::ShellQuote(expression) +
                                             " " + test::ShellQuote(body.string()) + " 2>/dev/null")
                                .output;
        if (!value.empty() && value.back() == '\n')
            value.pop_back();  // xmllint ends the value with a new line
        return value;
    }
    bool WellFormed() const {
        return test::RunCommand("xmllint --noout " + test::ShellQuote(body.string()) + " 2>&1")
                   .exitCode == 0;
    }
};

// The record folder is the channel between test and servers: the CGIs write requests there and
// read their replies from it on each request, so a test can change a reply while the servers run.
// Requests and log lines pile up for the whole test, hence counts in the tests are running totals.
class OnvifPtzTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::LighttpdCameraServer::Available() ||
            !testing::HaveProgram("/usr/bin/xmllint"))
            GTEST_SKIP() << "lighttpd, htpasswd, ffmpeg or xmllint is missing (scripts/setup)";
        ASSERT_FALSE(m_records.Path().empty());
        // The sink captures this, so TearDown has to remove it before the fixture goes. The lock
        // guards m_log against lines logged off the test's thread, and the line is copied because
        // a string_view does not own its text.
        SystemLog::SetSinkForTesting([this](int, std::string_view line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.emplace_back(line);
        });
        // The device service has no .cgi ending, so it needs its own rule; the empty interpreter
        // makes lighttpd run the script directly through its #! line. This comes before Start
        // because lighttpd reads its configuration at launch.
        for (auto* server : {&m_camera, &m_ptzCamera})
            server->AddConfiguration("cgi.assign += ( \"/device_service\" => \"\" )\n");
        ASSERT_TRUE(m_camera.Start());
        ASSERT_TRUE(m_ptzCamera.Start());
        ASSERT_TRUE(AddService(m_camera, "onvif/device_service", "device"));
        ASSERT_TRUE(AddService(m_camera, "onvif/media.cgi", "media"));
        ASSERT_TRUE(AddService(m_camera, "onvif/ptz.cgi", "ptz"));
        ASSERT_TRUE(AddService(m_ptzCamera, "onvif/ptz.cgi", "ptz2"));
        // The PTZ namespace is listed twice on purpose. The first entry points at the second
        // server, so a client that took the last entry, or stayed on the camera's own host, would
        // show up as "ptz" instead of "ptz2" in the saved requests.
        ASSERT_TRUE(Reply("device", ServicesReply({{kDevice, m_camera.Url("/onvif/device_service")},
                                                   {kMedia, m_camera.Url("/onvif/media.cgi")},
                                                   {kPtz, m_ptzCamera.Url("/onvif/ptz.cgi")},
                                                   {kPtz, m_camera.Url("/onvif/ptz.cgi")}})));
        ASSERT_TRUE(Reply("media", ProfilesReply("Profile_1")));
        ASSERT_TRUE(Reply("ptz", kConfigurationsReply));
        ASSERT_TRUE(Reply("ptz2", kConfigurationsReply));
    }

    void TearDown() override {
        // The manager goes first, so that lines logged during its destruction still reach the sink
        // and are searched below. After a skipped SetUp the pointer is null and the log empty, and
        // both steps do nothing.
        m_manager.reset();
        SystemLog::SetSinkForTesting({});
        // Holds for every test of the fixture: neither the right password nor a request or reply
        // envelope may end up in the log.
        for (const std::string& line : Log()) {
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
            EXPECT_EQ(line.find("Envelope"), std::string::npos) << line;
        }
    }

    static std::string ProfilesReply(const std::string& escapedToken) {
        // The token must already be XML-escaped by the caller. The extra profile "second" catches
        // a client that takes the last profile instead of the first.
        return Envelope("<trt:GetProfilesResponse><trt:Profiles token=\"" + escapedToken +
                        "\" fixed=\"true\"><tt:Name xmlns:tt=\"urn:tt\">main</tt:Name>"
                        "</trt:Profiles><trt:Profiles token=\"second\"/>"
                        "</trt:GetProfilesResponse>");
    }

    // A CGI at path that saves the request under m_records as
    // "<time>-<name>.xml" (renamed into place once whole) beside
    // "<time>-<name>.action", then replies with <name>.type and <name>.reply.
    bool AddService(const testing::LighttpdCameraServer& server, const std::string& path,
                    const std::string& name) {
        const std::string records = m_records.Path().string();
        // The nanosecond stamp leads the file name, so sorting by name sorts by arrival. The
        // action file is written before the body is renamed to .xml, so whoever sees an .xml file
        // finds its .action complete beside it. Both reply files are read at the end of each run,
        // which is why a later Reply call takes effect without a restart.
        const std::string cgi =
            "#!/bin/sh\n"
            "stamp=$(date +%s%N)\n"
            "base=" +
            test::ShellQuote(records + "/") + "\"$stamp-\"" + test::ShellQuote(name) +
            "\n"
            "printf '%s' \"$CONTENT_TYPE\" > \"$base.action\"\n"
            "head -c \"${CONTENT_LENGTH:-0}\" > \"$base.part\"\n"
            "mv \"$base.part\" \"$base.xml\"\n"
            "printf 'Content-Type: %s\\r\\n\\r\\n' \"$(cat " +
            test::ShellQuote(records + "/" + name + ".type") +
            ")\"\n"
            "cat " +
            test::ShellQuote(records + "/" + name + ".reply") + "\n";
        // The empty body creates just the .type file; the .reply file has to come from a further
        // Reply call before the service is asked.
        return server.AddDocument(path, cgi, true) &&
               Reply(name, "", "application/soap+xml; charset=utf-8");
    }
    // The CGI's next replies; an empty body keeps the one it has.
    bool Reply(const std::string& name, const std::string& body,
               const std::string& contentType = "application/soap+xml; charset=utf-8") {
        // The type file is rewritten on each call, so a call that passes a body alone puts the
        // content type back to the default. Files are changed in place, so call this while no
        // request to that service is under way.
        std::ofstream type(m_records.Path() / (name + ".type"), std::ios::trunc);
        type << contentType;
        if (!body.empty()) {
            std::ofstream reply(m_records.Path() / (name + ".reply"), std::ios::trunc);
            reply << body;
        }
        return static_cast<bool>(type);
    }

    std::vector<SavedRequest> Saved() const {
        std::vector<std::filesystem::path> bodies;
        for (const auto& entry : std::filesystem::directory_iterator(m_records.Path())) {
            // Skips the .part, .action, .type and .reply files that share the folder; a request
            // counts once its body is whole.
            if (entry.path().extension() == ".xml")
                bodies.push_back(entry.path());
        }
        // Directory iteration has no defined order; the leading time stamps give the order in
        // which the requests were handled.
        std::sort(bodies.begin(), bodies.end());
        std::vector<SavedRequest> saved;
        for (const auto& body : bodies) {
            const std::string stem = body.stem().string();
            std::filesystem::path action = body;
            action.replace_extension(".action");
            // The stamp has digits only, so the first dash ends it: a stem such as
            // "1700000000000000000-ptz2" gives the service "ptz2".
            saved.push_back({stem.substr(stem.find('-') + 1), ReadFile(action), body});
        }
        return saved;
    }
    std::vector<std::string> Log() const {
        // Returns a copy, so callers can walk the lines while the sink goes on appending.
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }
    size_t LogCount(const std::string& text) const {
        const auto lines = Log();
        // Compares whole lines, not parts of them, so the expected text must match to the last
        // character.
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }

    bool PumpUntilSaved(size_t count) {
        // At least count requests, counted from the start of the test. A surplus does not fail
        // here, so tests compare the exact number afterwards.
        return Pump([&] { return Saved().size() >= count; });
    }
    bool PumpUntilLogged(const std::string& line) {
        // True at once when the line was logged earlier in the test, so it cannot wait for a
        // second copy of the same line.
        return Pump([&] { return LogCount(line) > 0; });
    }
    // A short drain for requests that must not come.
    void Settle() {
        Pump([] { return false; }, std::chrono::milliseconds(500));
    }
    // Runs the queue until done() or a real-time limit.
    bool Pump(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // Measured in real time because the servers run in real time, while nothing here advances
        // m_clock.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Completions run before the condition is checked, so done() sees their effects, and
            // they run on this thread, so manager state needs no lock here.
            m_queue.RunPending();
            if (done())
                return true;
            // The wait is short because a file saved by a CGI does not wake the queue; the
            // condition has to be polled.
            m_queue.WaitForWork(std::chrono::milliseconds(10));
        }
        return false;
    }

    SOAPManager& Manager(const std::string& password = kPassword) {
        // Replaces the manager of an earlier call, so a reference returned before is dead
        // afterwards. The address holds just scheme, host and port: the manager must add the
        // device service's path itself.
        m_manager = std::make_unique<SOAPManager>(
            "http://127.0.0.1:" + std::to_string(m_camera.Port()), kUser, password, m_queue);
        return *m_manager;
    }

    static std::string Action(const char* nameSpace, const char* operation) {
        // The operation is joined to the namespace with a slash inside the quoted action
        // parameter: kPtz and "RelativeMove" end in ptz/wsdl/RelativeMove. Tests compare the whole
        // header value.
        return std::string("text/xml; charset=utf-8; action=\"") + nameSpace + "/" + operation +
               "\"";
    }

    ManualClock m_clock;
    MainQueue m_queue{m_clock};
    test::TempFolder m_records{"vyra-onvif"};
    testing::LighttpdCameraServer m_camera{Auth::kDigest, kUser, kPassword};
    testing::LighttpdCameraServer m_ptzCamera{Auth::kDigest, kUser, kPassword};
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;
    // Declared last, so it would be destroyed before the queue it holds, even without the reset in
    // TearDown.
    std::unique_ptr<SOAPManager> m_manager;
};

TEST_F(OnvifPtzTest, DiscoveryThenRelativeMoveToThePtzServiceAddress) {
    // Media types are case-insensitive and the space before a parameter is optional, so this
    // spelling has to be accepted like the default one.
    ASSERT_TRUE(Reply("device", "", "Application/SOAP+XML;charset=UTF-8"));
    // The token travels escaped in the reply, must be logged and kept as Prof<&1, and must be
    // escaped again in the move request.
    ASSERT_TRUE(Reply("media", ProfilesReply("Prof&lt;&amp;1")));
    ASSERT_TRUE(Reply("ptz2", kMoveReply));
    SOAPManager& manager = Manager();
    manager.Connect();
    ASSERT_TRUE(PumpUntilLogged("Set media profile token: Prof<&1"));
    // The token is logged once GetProfiles is answered; the third request, GetConfigurations, may
    // arrive later, so both are awaited.
    ASSERT_TRUE(PumpUntilSaved(3));
    EXPECT_EQ(manager.MediaProfileToken(), "Prof<&1");
    // Both PTZ entries stay in the list, while the lookup below returns the first of them.
    ASSERT_EQ(manager.Services().size(), 4u);
    EXPECT_EQ(manager.Services()[1].NameSpace(), kMedia);
    EXPECT_EQ(manager.ServiceURLForNamespace(kPtz), m_ptzCamera.Url("/onvif/ptz.cgi"));
    EXPECT_EQ(manager.ServiceURLForNamespace("urn:none"), std::nullopt);

    manager.PanTilt(2);
    ASSERT_TRUE(PumpUntilSaved(4));
    const auto saved = Saved();
    // An exact count works although Digest begins with a refused request: lighttpd answers 401
    // without running the CGI, so unauthenticated tries are not saved.
    ASSERT_EQ(saved.size(), 4u);
    const std::pair<const char*, std::string> expected[] = {
        {"device", Action(kDevice, "GetServices")},
        {"media", Action(kMedia, "GetProfiles")},
        {"ptz2", Action(kPtz, "GetConfigurations")},
        {"ptz2", Action(kPtz, "RelativeMove")}};
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saved[i].service, expected[i].first);
        EXPECT_EQ(saved[i].contentType, expected[i].second);
        EXPECT_TRUE(saved[i].WellFormed()) << ReadFile(saved[i].body);
        EXPECT_EQ(saved[i].XPath("namespace-uri(/*)"), "http://www.w3.org/2003/05/soap-envelope");
    }
    EXPECT_EQ(saved[0].XPath("string(//*[local-name()='IncludeCapability'])"), "false");
    const SavedRequest& move = saved[3];
    EXPECT_EQ(move.XPath("string(//*[local-name()='RelativeMove']/*[local-name()="
                         "'ProfileToken'])"),
              "Prof<&1");
    // XPath decodes entities, so the raw bytes are searched to show that the token was really sent
    // escaped.
    EXPECT_NE(ReadFile(move.body).find("Prof&lt;&amp;1"), std::string::npos);
    // Direction 2 is a step of -0.025 in x with y at zero, written with six decimals. The other
    // steps checked in these tests are 0 for y 0.1 and 1 for y -0.1.
    EXPECT_EQ(move.XPath("string(//*[local-name()='PanTilt']/@x)"), "-0.025000");
    EXPECT_EQ(move.XPath("string(//*[local-name()='PanTilt']/@y)"), "0.000000");
    EXPECT_EQ(move.XPath("string(//*[local-name()='Zoom']/@x)"), "0.000000");
    EXPECT_EQ(move.XPath("string(//*[local-name()='PanTilt']/@space)"),
              "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace");

    // A reply without RelativeMoveResponse is the only move that logs.
    ASSERT_TRUE(Reply("ptz2", Envelope("<tptz:Other/>")));
    manager.PanTilt(0);
    ASSERT_TRUE(PumpUntilLogged("RelativeMove Error: Invalid RelativeMoveResponse"));
    ASSERT_EQ(Saved().size(), 5u);
    EXPECT_EQ(Saved()[4].XPath("string(//*[local-name()='PanTilt']/@y)"), "0.100000");
    const auto lines = Log();
    // One error in the whole test means that the good move logged none, nor did GetConfigurations,
    // which was answered with a move reply.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("Error") != line.npos; }),
        1);
}

TEST_F(OnvifPtzTest, OnlyHttpServiceAddressesAreFollowed) {
    struct Case {
        const char* name;
        std::string media;
        std::string ptz;
        // In the first case GetServices and GetProfiles go out before the PTZ address is refused,
        // which makes 2; in the second the media address is refused right after GetServices, which
        // makes 1.
        size_t requests;  // before the refusal
        const char* refused;
    };
    const Case cases[] = {
        {"a file PTZ address", m_camera.Url("/onvif/media.cgi"), "file:///etc/passwd", 2,
         "GetConfigurations Error: Unsupported service address"},
        {"a gopher media address", "gopher://127.0.0.1:70/1", m_camera.Url("/onvif/ptz.cgi"), 1,
         "GetProfiles Error: Unsupported service address"},
    };
    // Saved requests are not cleared between cases, so this carries the total: 2 after the first
    // case, 3 after the second.
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Reply("device", ServicesReply({{kMedia, c.media}, {kPtz, c.ptz}})));
        SOAPManager& manager = Manager();
        manager.Connect();
        ASSERT_TRUE(PumpUntilLogged(c.refused));
        EXPECT_EQ(LogCount(c.refused), 1u);
        EXPECT_EQ(Saved().size(), before + c.requests);
        before += c.requests;
    }
    // The file address stays refused for moves as well.
    ASSERT_TRUE(Reply("device", ServicesReply({{kPtz, "FILE:///etc/passwd"}})));
    SOAPManager& manager = Manager();
    manager.Connect();
    ASSERT_TRUE(PumpUntilSaved(before + 1));
    // A request is saved before its reply has been handled. Without this wait the move could be
    // dropped as too early and never reach the address check.
    ASSERT_TRUE(Pump([&] { return manager.ServiceURLForNamespace(kPtz).has_value(); }));
    manager.PanTilt(3);
    // Checked without pumping the queue, so the refusal has to be logged within PanTilt itself.
    EXPECT_EQ(LogCount("RelativeMove Error: Unsupported service address"), 1u);
    Settle();
    EXPECT_EQ(Saved().size(), before + 1);
}

TEST_F(OnvifPtzTest, EarlyCommandsAreDroppedAndNoProfileMeansAnEmptyToken) {
    ASSERT_TRUE(Reply("media", Envelope("<trt:GetProfilesResponse/>")));
    ASSERT_TRUE(Reply("ptz2", kMoveReply));
    SOAPManager& manager = Manager();
    manager.PanTilt(3);  // before discovery began
    manager.Connect();
    manager.PanTilt(3);  // before GetServices answered
    // The three are the discovery requests; had an early move been sent or kept for later, the
    // exact count of 4 further down would fail.
    ASSERT_TRUE(PumpUntilSaved(3));
    // Nothing follows the colon because the reply held no profile; the match is on the whole line,
    // so this proves the empty token.
    EXPECT_EQ(LogCount("Set media profile token: "), 1u);
    manager.PanTilt(1);
    ASSERT_TRUE(PumpUntilSaved(4));
    Settle();
    const auto saved = Saved();
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[3].contentType, Action(kPtz, "RelativeMove"));
    EXPECT_EQ(saved[3].XPath("string(//*[local-name()='PanTilt']/@y)"), "-0.100000");
    // The count shows that the element is there; the string alone would be empty for a missing
    // element too.
    EXPECT_EQ(saved[3].XPath("count(//*[local-name()='ProfileToken'])"), "1");
    EXPECT_EQ(saved[3].XPath("string(//*[local-name()='ProfileToken'])"), "");
}

TEST_F(OnvifPtzTest, AFailedGetServicesStopsDiscovery) {
    struct Case {
        const char* name;
        const char* password;
        const char* contentType;
        // The total saved by the end of the case, not the number it adds. The wrong password is
        // stopped by lighttpd before the CGI runs, so 0; the html case logs in and is saved, so 1.
        size_t requests;
        const char* logged;
    };
    const Case cases[] = {
        {"a wrong password", "wrong", "application/soap+xml", 0,
         "GetServices Error: Request failed with status 401."},
        {"an html reply", kPassword, "text/html; charset=utf-8", 1,
         "GetServices Error: Request failed: unacceptable content type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty body keeps the valid service list from SetUp, so in the html case the content
        // type alone is what makes the reply fail.
        ASSERT_TRUE(Reply("device", "", c.contentType));
        SOAPManager& manager = Manager(c.password);
        manager.Connect();
        ASSERT_TRUE(PumpUntilLogged(c.logged));
        // No service address was learned, so this move must vanish without a request.
        manager.PanTilt(0);
        Settle();
        EXPECT_TRUE(manager.Services().empty());
        EXPECT_EQ(Saved().size(), c.requests);
    }
}

}  // namespace
}  // namespace vyra

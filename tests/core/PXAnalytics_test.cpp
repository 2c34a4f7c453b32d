/*
 * Checks what each analytics call sends to the session's sink: a named event with ordered
 * attributes, a plain text line, or an event followed by a line. PXAnalytics keeps its session in
 * static state, so the fixture starts one on a fresh in-memory sink for each test and stops it
 * afterwards. A test makes a call, reads the recorded entries and clears them before the next
 * call. Attributes are turned into JSON text, so that names, values, types and order are compared
 * together.
 */
#include "core/PXAnalytics.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/MemoryAnalyticsSink.h"

namespace vyra {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Attributes as an ordered JSON object: texts stay strings, integers
// integers and numbers floating point. Compared as text, so a wrong type
// (5 against 5.0) or order shows.
OrderedJson AsJson(const AnalyticsAttributes& attributes) {
    OrderedJson object = OrderedJson::object();
    // Insertion order is kept because the object is an ordered_json. Assigning by name means that
    // a name reported twice would collapse into one entry holding the later value.
    for (const auto& [name, value] : attributes) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            object[name] = *text;
        } else if (const auto* integer = std::get_if<int64_t>(&value)) {
            object[name] = *integer;
        } else {
            // std::get throws std::bad_variant_access if the value holds neither a string, an
            // int64_t nor a double, so a new value type needs its own branch here.
            object[name] = std::get<double>(value);
        }
    }
    return object;
}

// Comparing dumps is stricter than comparing JSON values: nlohmann's == takes 5 and 5.0 as equal,
// while their texts differ.
std::string Text(const OrderedJson& object) {
    return object.dump();
}

// Stopping the session in TearDown keeps one test's sink from receiving the reports of another.
class PXAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { PXAnalytics::startSession(m_sink); }
    void TearDown() override { PXAnalytics::stopSessionForTesting(); }

    // The only report since the last call must be one event of this name;
    // returns its attributes as JSON text.
    std::string TakeEvent(const std::string& name) {
        const auto entries = m_sink->Entries();
        // Cleared before the checks, so that a failed check does not leave entries behind to upset
        // the next call.
        m_sink->Clear();
        EXPECT_EQ(entries.size(), 1u) << name;
        // EXPECT does not stop the function, so this guards the access to entries[0]. A single
        // plain line has raised no failure yet at this point; the empty string returned for it
        // makes the caller's comparison fail.
        if (entries.size() != 1 || !entries[0].isEvent)
            return {};
        EXPECT_EQ(entries[0].text, name);
        return AsJson(entries[0].attributes).dump();
    }

    // Held as a shared pointer because the session is given the same sink that the test reads,
    // also after the session has been stopped and started again.
    std::shared_ptr<MemoryAnalyticsSink> m_sink = std::make_shared<MemoryAnalyticsSink>();
};

TEST_F(PXAnalyticsTest, ReportsGoNowhereBeforeASession) {
    // Undoes the start made by SetUp. Reports sent without a session are dropped, not queued: the
    // sink is still empty once a session starts again.
    PXAnalytics::stopSessionForTesting();
    PXAnalytics::crashLog("lost");
    PXAnalytics::logCameraScheduleItemCount(3);
    PXAnalytics::startSession(m_sink);
    EXPECT_TRUE(m_sink->Entries().empty());

    PXAnalytics::crashLog("kept");
    EXPECT_EQ(m_sink->Lines(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(m_sink->Events().empty());
}

TEST_F(PXAnalyticsTest, CameraCountsAndScheduleItems) {
    // The USB count comes first and the network count second; the total, 2 + 3 = 5, is worked out
    // by the call. The counts are reported as integers, unlike the numbers in the detection
    // settings, which are sent as text.
    PXAnalytics::logCameraCountsWithUsbCameraCount(2, 3);
    EXPECT_EQ(TakeEvent("Camera Counts"), Text(OrderedJson({{"Total Camera Count", 5},
                                                            {"USB Camera Count", 2},
                                                            {"Network Camera Count", 3}})));
    PXAnalytics::logCameraScheduleItemCount(7);
    EXPECT_EQ(TakeEvent("Camera Schedule Settings"),
              Text(OrderedJson({{"Schedule Item Count", 7}})));
}

TEST_F(PXAnalyticsTest, AdvancedSettings) {
    // Public Proxy Auto Config Router is reported only while Public Proxy is on, so this call
    // gives five attributes and the next one six.
    PXAnalytics::logAdvancedSettingsWithAutoStart(true, false, true, false, true, false);
    const std::string off = TakeEvent("Advanced Settings");
    EXPECT_EQ(OrderedJson::parse(off).size(), 5u);
    EXPECT_EQ(off, Text(OrderedJson({{"AutoStart", "On"},
                                     {"Public Proxy", "Off"},
                                     {"Auto Config Router", "Off"},
                                     {"Port Forwarding", "On"},
                                     {"Disable LAN Only Discovery", "Off"}})));

    // Each argument is the opposite of the one above, so the five shared attributes must all flip.
    // One stuck at On or Off would fail in one of the two calls.
    PXAnalytics::logAdvancedSettingsWithAutoStart(false, true, false, true, false, true);
    const std::string on = TakeEvent("Advanced Settings");
    EXPECT_EQ(OrderedJson::parse(on).size(), 6u);
    EXPECT_EQ(on, Text(OrderedJson({{"AutoStart", "Off"},
                                    {"Public Proxy", "On"},
                                    {"Auto Config Router", "On"},
                                    {"Port Forwarding", "Off"},
                                    {"Disable LAN Only Discovery", "On"},
                                    {"Public Proxy Auto Config Router", "Off"}})));
}

TEST_F(PXAnalyticsTest, CaptureSettingsOfUsbAndNetworkCameras) {
    // The camera type decides the third attribute. A USB camera reports Widescreen and ignores
    // mjpeg, even when it is true as in the first row; a network camera reports URL Type and
    // ignores widescreen, as in the third row.
    const struct {
        bool usb, widescreen, mjpeg, highResolution;
        OrderedJson expected;
    } cases[] = {
        {true, true, true, true, {{"Type", "USB"}, {"Resolution", "High"}, {"Widescreen", "Yes"}}},
        {true,
         false,
         false,
         false,
         {{"Type", "USB"}, {"Resolution", "Normal"}, {"Widescreen", "No"}}},
        {false,
         true,
         true,
         false,
         {{"Type", "Network"}, {"Resolution", "Normal"}, {"URL Type", "MJPEG"}}},
        {false,
         false,
         false,
         true,
         {{"Type", "Network"}, {"Resolution", "High"}, {"URL Type", "JPEG"}}},
    };
    for (const auto& c : cases) {
        PXAnalytics::logCameraCaptureSettingsWithUsbCamera(c.usb, c.widescreen, c.mjpeg,
                                                           c.highResolution);
        EXPECT_EQ(TakeEvent("Camera Capture Settings"), Text(c.expected)) << c.expected.dump();
    }
}

// A setting is reported only if the switch above it is on. With motion detection off, nothing else
// about motion appears, and the same holds for sound. Watch alerts and the notification threshold
// depend on Notify on Motion, the recording threshold on Record on Motion, and the grid size on
// the zones switch.
TEST_F(PXAnalyticsTest, DetectionSettings) {
    // The fields up to expected stand in the order of the call's parameters, and the rows below
    // are filled by position, so a new field must go into the same place in the struct, the rows
    // and the call.
    struct Case {
        const char* label;
        int limit;
        bool detectMotion, notifyOnMotion;
        int motionNotificationThreshold;
        bool watchAlerts, recordOnMotion;
        int motionRecordingThreshold;
        bool zones;
        int gridSize;
        bool detectSound, notifyOnSound;
        int soundNotificationThreshold;
        bool recordOnSound;
        int soundRecordingThreshold;
        OrderedJson expected;
    };
    // The limit, thresholds and grid size are expected as strings, so 500 is "500" and a limit of
    // -1 is passed on as "-1". Motion and sound treat thresholds differently: a motion threshold
    // of 1 is reported whenever its switch is on, but a sound threshold of 1 is left out and
    // appears only from 2 upwards. Both detection switches come first, then the motion details,
    // then the sound details.
    const Case cases[] = {
        {"all off: switches of motion and sound are all that is reported",
         500,
         false,
         true,
         40,
         true,
         true,
         30,
         true,
         8,
         false,
         true,
         5,
         true,
         5,
         {{"Events Folder Limit MB", "500"},
          {"Motion Detection", "Off"},
          {"Sound Detection", "Off"}}},
        {"motion on, its sub-switches off: no thresholds",
         1000,
         true,
         false,
         40,
         true,
         false,
         30,
         false,
         8,
         false,
         false,
         1,
         false,
         1,
         {{"Events Folder Limit MB", "1000"},
          {"Motion Detection", "On"},
          {"Sound Detection", "Off"},
          {"Notify on Motion", "Off"},
          {"Record on Motion", "Off"},
          {"Motion Detection Zones", "Off"}}},
        {"motion fully on: thresholds whenever their switch is on, even 1",
         0,
         true,
         true,
         1,
         false,
         true,
         1,
         true,
         16,
         false,
         false,
         1,
         false,
         1,
         {{"Events Folder Limit MB", "0"},
          {"Motion Detection", "On"},
          {"Sound Detection", "Off"},
          {"Notify on Motion", "On"},
          {"Motion Notification Threshold", "1"},
          {"Send Apple Watch Alerts", "Off"},
          {"Record on Motion", "On"},
          {"Motion Recording Threshold", "1"},
          {"Motion Detection Zones", "On"},
          {"Motion Detection Zone Grid Size", "16"}}},
        {"sound on with thresholds 1: none reported",
         250,
         false,
         false,
         0,
         false,
         false,
         0,
         false,
         0,
         true,
         true,
         1,
         true,
         1,
         {{"Events Folder Limit MB", "250"},
          {"Motion Detection", "Off"},
          {"Sound Detection", "On"},
          {"Notify on Sound", "On"},
          {"Record on Sound", "On"}}},
        {"sound on with thresholds 2 and up",
         250,
         false,
         false,
         0,
         false,
         false,
         0,
         false,
         0,
         true,
         true,
         2,
         true,
         9,
         {{"Events Folder Limit MB", "250"},
          {"Motion Detection", "Off"},
          {"Sound Detection", "On"},
          {"Notify on Sound", "On"},
          {"Sound Notification Threshold", "2"},
          {"Record on Sound", "On"},
          {"Sound Recording Threshold", "9"}}},
        {"sound switches off: thresholds not reported",
         250,
         false,
         false,
         0,
         false,
         false,
         0,
         false,
         0,
         true,
         false,
         5,
         false,
         5,
         {{"Events Folder Limit MB", "250"},
          {"Motion Detection", "Off"},
          {"Sound Detection", "On"},
          {"Notify on Sound", "Off"},
          {"Record on Sound", "Off"}}},
        {"everything on: motion attributes before sound attributes",
         -1,
         true,
         true,
         70,
         true,
         true,
         20,
         true,
         32,
         true,
         true,
         3,
         true,
         4,
         {{"Events Folder Limit MB", "-1"},
          {"Motion Detection", "On"},
          {"Sound Detection", "On"},
          {"Notify on Motion", "On"},
          {"Motion Notification Threshold", "70"},
          {"Send Apple Watch Alerts", "On"},
          {"Record on Motion", "On"},
          {"Motion Recording Threshold", "20"},
          {"Motion Detection Zones", "On"},
          {"Motion Detection Zone Grid Size", "32"},
          {"Notify on Sound", "On"},
          {"Sound Notification Threshold", "3"},
          {"Record on Sound", "On"},
          {"Sound Recording Threshold", "4"}}},
    };
    for (const Case& c : cases) {
        // bool and int convert to each other silently, so the compiler would not notice two
        // swapped arguments here; the differing values in the rows have to show it.
        PXAnalytics::logCameraDetectionSettingsWithEventsFolderLimit(
            c.limit, c.detectMotion, c.notifyOnMotion, c.motionNotificationThreshold, c.watchAlerts,
            c.recordOnMotion, c.motionRecordingThreshold, c.zones, c.gridSize, c.detectSound,
            c.notifyOnSound, c.soundNotificationThreshold, c.recordOnSound,
            c.soundRecordingThreshold);
        EXPECT_EQ(TakeEvent("Camera Detection Settings"), Text(c.expected)) << c.label;
    }
}

TEST_F(PXAnalyticsTest, CloudSettings) {
    // With uploads disabled the other four settings are left out, although all of them are true
    // here.
    PXAnalytics::logCameraCloudSettingsWithEnableCouldEventUploads(false, true, true, true, true);
    EXPECT_EQ(TakeEvent("Camera Cloud Settings"),
              Text(OrderedJson({{"Cloud Event Uploads", "Disabled"}})));

    // Purge changes the text only when both videos and images are uploaded. Videos alone read
    // "Videos Only" with purge off or on, and the images-only and nothing rows have purge on
    // without a mention of it.
    const struct {
        bool accountSet, videos, images, purge;
        const char* upload;
    } cases[] = {
        {true, true, false, false, "Videos Only"},
        {true, true, false, true, "Videos Only"},
        {false, true, true, true, "Videos and Images w/ Purge"},
        {true, true, true, false, "Videos and Images"},
        {true, false, true, true, "Images Only"},
        {false, false, false, true, "No Videos or Images"},
    };
    for (const auto& c : cases) {
        PXAnalytics::logCameraCloudSettingsWithEnableCouldEventUploads(true, c.accountSet, c.videos,
                                                                       c.images, c.purge);
        EXPECT_EQ(TakeEvent("Camera Cloud Settings"),
                  Text(OrderedJson({{"Cloud Event Uploads", "Enabled"},
                                    {"Cloud Account Set", c.accountSet ? "Yes" : "No"},
                                    {"Upload", c.upload}})))
            << c.upload;
    }
}

TEST_F(PXAnalyticsTest, IpVersionAvailabilitySendsTheEventThenTheLine) {
    const struct {
        bool ipv4, ipv6;
        const char* text;
    } cases[] = {
        {true, false, "IPv4"},
        {false, true, "IPv6"},
        {true, true, "IPv4 & IPv6"},
        {false, false, "None"},
    };
    for (const auto& c : cases) {
        // The first argument, 2 throughout, shows up in neither the event nor the line; the two
        // flags alone decide the text.
        PXAnalytics::logIPVersionAvailabilityForReachabilityNetworkStatus(2, c.ipv4, c.ipv6);
        const auto entries = m_sink->Entries();
        m_sink->Clear();
        // ASSERT ends the test here, since the lines below index both entries.
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_TRUE(entries[0].isEvent);
        EXPECT_EQ(entries[0].text, "IP Version Availability");
        EXPECT_EQ(Text(AsJson(entries[0].attributes)), Text(OrderedJson({{"Versions", c.text}})));
        EXPECT_FALSE(entries[1].isEvent);
        EXPECT_EQ(entries[1].text, std::string("IP Version Availability - ") + c.text);
    }
}

TEST_F(PXAnalyticsTest, SelectedTabWritesOnlyALine) {
    // Tab 5 has a name of its own, "Unknown", while numbers outside 0 to 5 fall back to "Camera",
    // as 6 and -1 show.
    const struct {
        int tab;
        const char* name;
    } cases[] = {
        {0, "Camera"},   {1, "Detection"}, {2, "Schedule"}, {3, "Cloud"},
        {4, "Advanced"}, {5, "Unknown"},   {6, "Camera"},   {-1, "Camera"},
    };
    for (const auto& c : cases) {
        PXAnalytics::logSelectedTab(c.tab);
    }
    // The sink is not cleared between the calls, so one comparison covers the number, order and
    // wording of all eight lines.
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(std::string("Tab Selected - ") + c.name);
    EXPECT_EQ(m_sink->Lines(), expected);
    EXPECT_TRUE(m_sink->Events().empty());
}

TEST_F(PXAnalyticsTest, TextEvents) {
    PXAnalytics::logSelectedHelpWithTab("Cloud");
    EXPECT_EQ(TakeEvent("Clicked Help"), Text(OrderedJson({{"Selected Tab", "Cloud"}})));
    PXAnalytics::logErrorInvalidScheduleItem("saveCamera");
    EXPECT_EQ(TakeEvent("Error Invalid Schedule Item"),
              Text(OrderedJson({{"Caller", "saveCamera"}})));
    PXAnalytics::logIPCameraAuthType("Digest");
    EXPECT_EQ(TakeEvent("IP Camera Auth Type"), Text(OrderedJson({{"Auth Type", "Digest"}})));

    PXAnalytics::logVideoCaptureFormatString("YUYV 1280x720 @ 30");
    PXAnalytics::crashLog("free text");
    // The extra parentheses keep the commas in the braced list from being taken as separators of
    // macro arguments.
    EXPECT_EQ(m_sink->Lines(), (std::vector<std::string>{"YUYV 1280x720 @ 30", "free text"}));
    EXPECT_TRUE(m_sink->Events().empty());
    // The two lines above would otherwise count towards the two entries expected from the next
    // call.
    m_sink->Clear();

    // Sends the name twice, as an attribute of the event and then within a line of text, so
    // TakeEvent, which accepts a single entry, cannot be used.
    PXAnalytics::logVideoCaptureDeviceName("HD Webcam C920");
    const auto entries = m_sink->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].isEvent);
    EXPECT_EQ(entries[0].text, "Video Capture Device");
    EXPECT_EQ(Text(AsJson(entries[0].attributes)), Text(OrderedJson({{"Name", "HD Webcam C920"}})));
    EXPECT_FALSE(entries[1].isEvent);
    EXPECT_EQ(entries[1].text, "Video Capture Device: HD Webcam C920");
}

TEST_F(PXAnalyticsTest, FrameRates) {
    // The text is the shortest one that reads back as the same double, with at least one decimal
    // and no exponent. So 30 gives "30.0", a third gives sixteen digits after the point, and 1e20
    // is written out in full as a 1 with twenty zeros and ".0".
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {30.0, "30.0"},
        {29.97, "29.97"},
        {7.5, "7.5"},
        {0.5, "0.5"},
        {120.0, "120.0"},
        {59.94, "59.94"},
        {0.0, "0.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "100000000000000000000.0"},
    };
    for (const auto& c : cases) {
        PXAnalytics::logSupportedFrameRate(c.rate);
        auto entries = m_sink->Entries();
        m_sink->Clear();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text, "Frame Rate Supported");
        EXPECT_EQ(Text(AsJson(entries[0].attributes)), Text(OrderedJson({{"Frame Rate", c.rate}})));
        EXPECT_EQ(entries[1].text, std::string("Video Frame Rate ") + c.text + " is Supported");

        // The range is passed on as given, both as an attribute and at the end of the line; the
        // rate is formatted as for a supported rate.
        PXAnalytics::logSelectedFrameRate(c.rate, "5.0-30.0");
        entries = m_sink->Entries();
        m_sink->Clear();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text, "Frame Rate Selected");
        EXPECT_EQ(Text(AsJson(entries[0].attributes)),
                  Text(OrderedJson({{"Frame Rate", c.rate}, {"Range", "5.0-30.0"}})));
        EXPECT_EQ(entries[1].text,
                  std::string("Video Frame Rate ") + c.text + " was Selected from 5.0-30.0");
    }
    // The attribute is a number, not text.
    PXAnalytics::logSupportedFrameRate(25.0);
    // The last pass of the loop cleared the sink, so the call just above accounts for the only
    // event.
    const auto events = m_sink->Events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].attributes.size(), 1u);
    // Variants are equal only if they hold the same type, so an integer 25 or the text "25.0"
    // would fail here. A whole number is used because it is the kind that could pass for an
    // integer.
    EXPECT_EQ(events[0].attributes[0].second, AnalyticsValue(25.0));
}

}  // namespace
}  // namespace vyra

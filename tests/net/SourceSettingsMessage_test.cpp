/*
 * Pins the camera settings message in both directions: the bytes built for a viewer, and how a
 * viewer's reply changes the stored settings. Fixture supplies the stored state, and ViewerMessage
 * assembles replies whose counts can be made to disagree with their contents. A sensitivity or
 * grid size out of range keeps its stored value while the rest is applied, whereas a message that
 * cannot be read to its end is refused as a whole.
 */
#include "net/SourceSettingsMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyra {
namespace {

// Neighbouring numbers differ and the switches are mixed, so two swapped fields would show up in
// the byte comparison.
CameraSettings Fixture() {
    CameraSettings s;
    s.detectMotion = true;
    s.notifyOnMotion = false;
    s.recordOnMotion = true;
    s.motionDetectionSensitivity = 28;
    s.detectSound = true;
    s.notifyOnSound = true;
    s.recordOnSound = false;
    s.soundDetectionSensitivity = 50;
    s.motionNotificationThreshold = 2;
    s.motionRecordingThreshold = 3;
    s.soundNotificationThreshold = 4;
    s.soundRecordingThreshold = 5;
    s.motionDetectionZoneGridSize = -4;
    s.lastVideoIsWidescreen = true;
    s.motionDetectionZoneGrids = {{4, {1, 2}}, {8, {}}};
    s.scheduleItems = {{-2, 7, 30, true, false, true, false},
                       {6, 23, 59, false, true, false, true}};
    s.description = "Porch";
    return s;
}

std::vector<uint8_t> Of(const ByteBuffer& b) {
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
}

ByteBuffer From(const std::vector<uint8_t>& bytes) {
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

TEST(SourceSettingsMessageTest, ToTheViewerByteForByte) {
    const std::vector<uint8_t> expected = {
        64,   1,    0,    1,                                  // op, motion switches
        0,    0,    0,    0,    0,  0, 0, 56,  0,  0, 0, 28,  // motion range, sensitivity
        1,    1,    0,                                        // sound switches
        0,    0,    0,    0,    0,  0, 0, 100, 0,  0, 0, 50,  // sound range, sensitivity
        0,    0,    0,    2,    0,  0, 0, 3,   0,  0, 0, 4,  0, 0,   0,   5,  // thresholds
        0xff, 0xff, 0xff, 0xfc,                                               // grid size -4
        1,                                                                    // widescreen
        2,    4,    2,    1,    2,  8, 0,                                     // two grids
        0,    0,    0,    2,                                                  // two items
        0xff, 0xff, 0xff, 0xfe, 0,  0, 0, 7,   0,  0, 0, 30, 1, 0,   1,   0,   0,   0,   0,
        6,    0,    0,    0,    23, 0, 0, 0,   59, 0, 1, 0,  1, 'P', 'o', 'r', 'c', 'h', 0,
    };
    const ByteBuffer message = BuildSourceSettings(Fixture());
    EXPECT_EQ(expected, Of(message));
    // 58 bytes + the grids + 16 per item + the Description.
    EXPECT_EQ(58u + (2 + 2) + (2 + 0) + 16 * 2 + 5, message.Length());
}

// A viewer's message: the same fields without the ranges, widescreen flag
// and Description.
std::vector<uint8_t> ViewerMessage(uint32_t motion, uint32_t sound, int32_t gridSize,
                                   const std::vector<uint8_t>& grids, int32_t items,
                                   const std::vector<uint8_t>& itemBytes) {
    // Appends the value high byte first. Negative numbers are cast to unsigned by the callers, so
    // -16 goes out as ff ff ff f0.
    auto put = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
    };
    // The motion switches here and the sound switches below are the reverse of Fixture's, so an
    // accepted message visibly changes all six.
    std::vector<uint8_t> m = {64, 0, 1, 0};
    put(m, motion);
    m.insert(m.end(), {0, 0, 1});
    put(m, sound);
    put(m, 9);
    put(m, 8);
    put(m, 7);
    put(m, 6);
    put(m, static_cast<uint32_t>(gridSize));
    // The grid bytes carry their own leading count, while the item count is a separate argument,
    // so a case can announce more items than it supplies.
    m.insert(m.end(), grids.begin(), grids.end());
    put(m, static_cast<uint32_t>(items));
    m.insert(m.end(), itemBytes.begin(), itemBytes.end());
    return m;
}

const std::vector<uint8_t> kOneItem = {0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 15, 1, 1, 0, 0};

TEST(SourceSettingsMessageTest, FromTheViewerCases) {
    // The last five values are the settings expected after acceptance; refused cases leave them at
    // zero and they are not compared. In "grids cut short" two grids are announced, and the zero
    // item count is used up as the missing cells and the second grid, leaving no count to read.
    const struct Case {
        const char* name;
        std::vector<uint8_t> message;
        bool accepted;
        int32_t motion;
        int32_t sound;
        int32_t gridSize;
        size_t grids;
        size_t items;
    } cases[] = {
        {"in range", ViewerMessage(56, 100, 16, {1, 4, 1, 9}, 1, kOneItem), true, 56, 100, 16, 1,
         1},
        {"motion 57 keeps the stored value", ViewerMessage(57, 100, -16, {0}, 0, {}), true, 28, 100,
         -16, 0, 0},
        {"negative sensitivities count as large",
         ViewerMessage(0xffffffff, 0xffffffff, 2, {0}, 0, {}), true, 28, 50, 2, 0, 0},
        {"grid size 17 keeps the stored value", ViewerMessage(1, 1, 17, {0}, -5, {}), true, 1, 1,
         -4, 0, 0},
        {"grids cut short", ViewerMessage(1, 1, 4, {2, 4, 3, 1}, 0, {}), false, 0, 0, 0, 0, 0},
        {"items beyond the message", ViewerMessage(1, 1, 4, {0}, 2, kOneItem), false, 0, 0, 0, 0,
         0},
        {"a count of 2^31 - 1 allocates nothing", ViewerMessage(1, 1, 4, {0}, 0x7fffffff, kOneItem),
         false, 0, 0, 0, 0, 0},
        {"no schedule count", {64, 1, 1}, false, 0, 0, 0, 0, 0},
        {"another op", {65, 1}, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSettings settings = Fixture();
        const bool accepted = ApplyViewerSourceSettings(From(c.message), settings);
        EXPECT_EQ(c.accepted, accepted);
        if (!accepted) {
            // A refused message may not leave partial changes, even when its switches and
            // sensitivities could be read before the failure.
            EXPECT_EQ(Fixture(), settings);
            continue;
        }
        EXPECT_FALSE(settings.detectMotion);
        EXPECT_TRUE(settings.notifyOnMotion);
        EXPECT_TRUE(settings.recordOnSound);
        // 56 is the highest motion value accepted; 57 leaves the stored 28. As ffffffff counts as
        // a large number, it also falls out of range.
        EXPECT_EQ(c.motion, settings.motionDetectionSensitivity);
        EXPECT_EQ(c.sound, settings.soundDetectionSensitivity);
        EXPECT_EQ(9, settings.motionNotificationThreshold);
        EXPECT_EQ(6, settings.soundRecordingThreshold);
        // Sizes of 16 and -16 are accepted, while 17 leaves the stored -4.
        EXPECT_EQ(c.gridSize, settings.motionDetectionZoneGridSize);
        EXPECT_EQ(c.grids, settings.motionDetectionZoneGrids.size());
        // A negative item count such as -5 is accepted and empties the schedule.
        EXPECT_EQ(c.items, settings.scheduleItems.size());
        // The viewer's message carries no description, so the stored one must remain.
        EXPECT_EQ("Porch", settings.description);
    }
}

TEST(SourceSettingsMessageTest, GridsAndItemsReplaceTheStoredOnes) {
    CameraSettings settings = Fixture();
    // The grid bytes mean one grid of size 4 with two cells, 0 and 255, the ends of the byte
    // range. Fixture's two grids and two items must be gone afterwards, not extended.
    ASSERT_TRUE(ApplyViewerSourceSettings(
        From(ViewerMessage(1, 1, 4, {1, 4, 2, 0, 255}, 1, kOneItem)), settings));
    EXPECT_EQ((std::vector<MotionZoneGrid>{{4, {0, 255}}}), settings.motionDetectionZoneGrids);
    EXPECT_EQ((std::vector<ScheduleItem>{{3, 12, 15, true, true, false, false}}),
              settings.scheduleItems);
}

}  // namespace
}  // namespace vyra

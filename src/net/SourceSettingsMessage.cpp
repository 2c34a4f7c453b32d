/*
 * Turns CameraSettings into the settings message for a viewer, and applies a viewer's message back
 * onto CameraSettings. Writer appends fields to a growing byte vector, while Reader walks a
 * received message and remembers the first read that ran past its end. The two directions have
 * different layouts, so each function's order of calls is the wire format: moving one line shifts
 * every field after it. Applying works on a copy that replaces the caller's settings only once the
 * whole message has been read.
 */
#include "net/SourceSettingsMessage.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vyra {

namespace {

// Three 4-byte integers and four 1-byte switches: 3 * 4 + 4 = 16. It must change together with the
// item loops below.
constexpr size_t kScheduleItemSize = 16;

class Writer {
public:
    // Keeps the low 8 bits only: 300 goes out as 44.
    void Byte(int value) { m_bytes.push_back(static_cast<uint8_t>(value)); }
    void Bool(bool value) { Byte(value ? 1 : 0); }
    void Int(int32_t value) {
        const auto v = static_cast<uint32_t>(value);
        Byte(static_cast<int>(v >> 24));
        Byte(static_cast<int>((v >> 16) & 0xff));
        Byte(static_cast<int>((v >> 8) & 0xff));
        Byte(static_cast<int>(v & 0xff));
    }
    // "ab", NUL, "cd" goes out as the three bytes 'a', 'b', 0.
    void Text(const std::string& text) {
        // The text ends at its first NUL, as the viewer reads it.
        m_bytes.insert(m_bytes.end(), text.c_str(), text.c_str() + std::strlen(text.c_str()));
        Byte(0);
    }
    ByteBuffer Take() const {
        return ByteBuffer(m_bytes.data(), static_cast<unsigned>(m_bytes.size()));
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads within the message only; every read past the end fails the reader.
class Reader {
public:
    // Keeps a pointer into message, which must outlive the reader.
    explicit Reader(const ByteBuffer& message) : m_data(message.Data()), m_size(message.Length()) {}
    bool Ok() const { return m_ok; }
    uint8_t Byte() {
        if (m_offset + 1 > m_size) {
            m_ok = false;
            return 0;
        }
        return m_data[m_offset++];
    }
    bool Bool() { return Byte() != 0; }
    // A failed read leaves the offset where it was, so a later Byte may still succeed; m_ok stays
    // false all the same, and callers can test it once after a run of reads.
    int32_t Int() {
        if (m_offset + 4 > m_size) {
            m_ok = false;
            return 0;
        }
        const uint8_t* p = m_data + m_offset;
        m_offset += 4;
        return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                                    uint32_t{p[2]} << 8 | p[3]);
    }
    // 0 after a failure, so a size check against it refuses any further data.
    uint64_t Remaining() const { return m_ok ? m_size - m_offset : 0; }

private:
    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_offset = 0;
    bool m_ok = true;
};

}  // namespace

ByteBuffer BuildSourceSettings(const CameraSettings& s) {
    Writer w;
    w.Byte(kOpSourceSettings);
    w.Bool(s.detectMotion);
    w.Bool(s.notifyOnMotion);
    w.Bool(s.recordOnMotion);
    // The lowest and highest value go ahead of the sensitivity. The viewer's message has no such
    // pair, so this function's output is not valid input for ApplyViewerSourceSettings.
    w.Int(0);
    w.Int(kMaxMotionSensitivity);
    w.Int(s.motionDetectionSensitivity);
    w.Bool(s.detectSound);
    w.Bool(s.notifyOnSound);
    w.Bool(s.recordOnSound);
    w.Int(0);
    w.Int(kMaxSoundSensitivity);
    w.Int(s.soundDetectionSensitivity);
    w.Int(s.motionNotificationThreshold);
    w.Int(s.motionRecordingThreshold);
    w.Int(s.soundNotificationThreshold);
    w.Int(s.soundRecordingThreshold);
    w.Int(s.motionDetectionZoneGridSize);
    w.Bool(s.lastVideoIsWidescreen);
    // Counts, sizes and zone numbers are cut to their low byte.
    w.Byte(static_cast<int>(s.motionDetectionZoneGrids.size() & 0xff));
    // The loop uses the same cut count as the byte just written, so the two agree: with 300 grids
    // the byte says 44 and 44 grids follow.
    const size_t grids = s.motionDetectionZoneGrids.size() & 0xff;
    for (size_t g = 0; g < grids; ++g) {
        const MotionZoneGrid& grid = s.motionDetectionZoneGrids[g];
        const size_t zones = grid.disabledZones.size() & 0xff;
        w.Byte(grid.gridSize & 0xff);
        w.Byte(static_cast<int>(zones));
        for (size_t z = 0; z < zones; ++z) w.Byte(grid.disabledZones[z] & 0xff);
    }
    w.Int(static_cast<int32_t>(s.scheduleItems.size()));
    for (const ScheduleItem& item : s.scheduleItems) {
        w.Int(item.day);
        w.Int(item.hour);
        w.Int(item.minute);
        w.Bool(item.notifyOnMotion);
        w.Bool(item.recordOnMotion);
        w.Bool(item.notifyOnSound);
        w.Bool(item.recordOnSound);
    }
    w.Text(s.description);
    return w.Take();
}

bool ApplyViewerSourceSettings(const ByteBuffer& message, CameraSettings& settings) {
    Reader r(message);
    if (r.Byte() != kOpSourceSettings)
        return false;
    // Filled in place of settings, so an early return leaves the caller's values alone. Fields the
    // viewer does not send, such as description, keep their stored values.
    CameraSettings s = settings;
    s.detectMotion = r.Bool();
    s.notifyOnMotion = r.Bool();
    s.recordOnMotion = r.Bool();
    // As unsigned, a negative number becomes huge (-1 is 4294967295), so one comparison rejects
    // both ends of the range.
    const auto motion = static_cast<uint32_t>(r.Int());
    if (motion <= static_cast<uint32_t>(kMaxMotionSensitivity))
        s.motionDetectionSensitivity = static_cast<int32_t>(motion);
    s.detectSound = r.Bool();
    s.notifyOnSound = r.Bool();
    s.recordOnSound = r.Bool();
    const auto sound = static_cast<uint32_t>(r.Int());
    if (sound <= static_cast<uint32_t>(kMaxSoundSensitivity))
        s.soundDetectionSensitivity = static_cast<int32_t>(sound);
    s.motionNotificationThreshold = r.Int();
    s.motionRecordingThreshold = r.Int();
    s.soundNotificationThreshold = r.Int();
    s.soundRecordingThreshold = r.Int();
    const int32_t gridSize = r.Int();
    if (gridSize >= -kMaxZoneGridSize && gridSize <= kMaxZoneGridSize)
        s.motionDetectionZoneGridSize = gridSize;
    const uint8_t grids = r.Byte();
    // The lists sent replace the stored ones completely; a count of 0 empties them.
    s.motionDetectionZoneGrids.clear();
    for (uint8_t g = 0; g < grids && r.Ok(); ++g) {
        MotionZoneGrid grid;
        grid.gridSize = r.Byte();
        const uint8_t zones = r.Byte();
        for (uint8_t z = 0; z < zones && r.Ok(); ++z) grid.disabledZones.push_back(r.Byte());
        s.motionDetectionZoneGrids.push_back(std::move(grid));
    }
    const int32_t items = r.Int();
    // Covers every read so far, because a failure sticks.
    if (!r.Ok())
        return false;
    s.scheduleItems.clear();
    // A zero or negative count leaves the schedule empty.
    if (items > 0) {
        // Checked against what arrived before anything is reserved.
        if (uint64_t{static_cast<uint32_t>(items)} * kScheduleItemSize > r.Remaining())
            return false;
        s.scheduleItems.reserve(static_cast<size_t>(items));
        for (int32_t i = 0; i < items; ++i) {
            ScheduleItem item;
            item.day = r.Int();
            item.hour = r.Int();
            item.minute = r.Int();
            item.notifyOnMotion = r.Bool();
            item.recordOnMotion = r.Bool();
            item.notifyOnSound = r.Bool();
            item.recordOnSound = r.Bool();
            s.scheduleItems.push_back(item);
        }
    }
    if (!r.Ok())
        return false;
    settings = std::move(s);
    return true;
}

}  // namespace vyra

// One camera's event recorder. While the camera's recording flag is on it
// turns the samples the live-state table queues into an event: VP8 video and
// Vorbis audio blocks appended to the event's block files. It counts motion
// and sound triggers, ends the event after 30 s of quiet or 300 s in all,
// then builds the WebM file when the event deserves keeping, deletes the
// block files and hands the cloud its upload or purge. At construction it
// finishes the events an earlier run left behind. It also serves the
// viewers' event requests: the list, pictures, the live event's index and
// blocks, and deletion.
//
// Built, ticked and destroyed by the camera's network thread, which also
// runs the viewer sessions that call the services; not thread-safe.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "events/CameraRecorder.h"
#include "events/EventIndex.h"
#include "events/PlayerEventBlock.h"
#include "events/RecordingInfo.h"
#include "media/MediaSample.h"
#include "media/PixelBuffer.h"
#include "media/VorbisEncoder.h"
#include "media/Vp8Encoder.h"
#include "platform/Clock.h"

namespace vyra {

class CameraSettings;

// One item of a camera's event list.
struct EventListEntry {
    std::string name;      // event file name, e.g. 2018-03-04_05.06.07.089.webm
    int32_t duration = 0;  // whole seconds
    int32_t size = 0;      // bytes
    ByteBuffer picture;    // always empty in lists made here
};

class EventRecorder final : public CameraRecorder {
public:
    // The event's frame rate for the VP8 encoder.
    static constexpr int kVideoFps = 5;
    // A frame is written again when no video came for this long.
    static constexpr int64_t kRewriteFrameMs = 1000;
    // A trigger counts when it is this much newer than the last counted one.
    static constexpr int64_t kTriggerSpacingMs = 1000;
    // An event ends when its counted triggers are this old...
    static constexpr int64_t kQuietMs = 30000;
    // ...and in any case at this length.
    static constexpr int64_t kMaxEventMs = 300000;
    // A key frame is forced when the last one is older, in whole seconds.
    static constexpr int64_t kKeyFrameSeconds = 24;
    // The cloud video's thumbnail height and a viewer's default picture side.
    static constexpr int kThumbnailSize = 55;
    // The largest picture side a viewer gets.
    static constexpr int kMaxPictureSize = 1024;

    explicit EventRecorder(int cameraIndex, Clock& clock = Clock::System());
    ~EventRecorder() override;
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    static void Delete(EventRecorder* recorder) { delete recorder; }

    void Tick() override;
    EventRecorder* Events() override { return this; }

    void StartRecording();
    // Finalises the open event and clears the recorder's event state.
    void StopRecording();
    // Builds or discards the event of basePath by its ".nfo" and hands the
    // cloud its work.
    void FinalizeRecording(const std::string& basePath);
    // Deletes leftover ".tmp" files and finalises events with a ".nfo".
    void StartRecovery();

    std::string GetEventsFolderPath() const;
    bool IsOpen() const { return m_open; }
    const std::string& GetEventName() const { return m_eventName; }
    const RecordingInfo& GetInfo() const { return m_info; }

    // --- Viewer services. Names are event file names as a viewer sends
    // them; a name that is not a bare one of the events folder reads and
    // deletes nothing.
    std::vector<EventListEntry> ListEvents();
    // A JPEG of the event's first key frame, size pixels high (and wide
    // when square); empty when it cannot be made.
    ByteBuffer GetEventPicture(const std::string& name, int size, bool square);
    // The name contains the name of the event being recorded.
    bool IsRecordingEvent(const std::string& name) const;
    // The live event's index, its duration set from the last block.
    EventIndex GetCurrentEventIndex();
    // Blocks start..start+count-1 of the event being recorded, read from
    // its ".raw", their frame bytes kept within maxBytes (the first block
    // always comes).
    std::vector<PlayerEventBlock> GetPlayerEventBlockData(const std::string& name, uint32_t start,
                                                          uint32_t count,
                                                          size_t maxBytes = SIZE_MAX);
    void DeleteEvent(const std::string& name);
    void DeleteAllEvents();

    // A viewer's picture side: 55 when none was sent, at most 1024; 0 (no
    // picture can be made) for a side below 1.
    static int PictureSizeFor(std::optional<int64_t> requested);

private:
    void WriteVideoSample(const MediaSample& sample, FILE* raw);
    void WriteAudioSample(const MediaSample& sample, FILE* raw);
    void WriteRecordingInfo();
    // Milliseconds since the event's time zero on the monotonic clock; never
    // below the last block's, never negative.
    int64_t ElapsedMs() const;
    void WriteBlock(FILE* raw, uint64_t track, int64_t timecode, bool key, const ByteBuffer& data);
    void CountTriggers();
    // Whether the end rules stopped the event.
    bool ApplyEndRules(Clock::MonoTime now);
    void EndEvent();
    ByteBuffer PictureOf(const std::string& name, int size, bool square);
    void DeleteEventFile(const std::string& name);

    const int m_cameraIndex;
    Clock& m_clock;
    bool m_open = false;
    std::string m_basePath;
    uint32_t m_blockCount = 0;
    Clock::MonoTime m_start{};
    timeval m_lastMotionTrigger{};
    timeval m_lastSoundTrigger{};
    Clock::MonoTime m_lastKeyFrameTime{};
    RecordingInfo m_info;
    std::string m_eventName;
    ByteBuffer m_firstKeyFrame;
    EventIndex m_liveIndex;
    Vp8Encoder m_videoEncoder;
    VorbisEncoder m_audioEncoder;
    int64_t m_lastBlockTimecode = 0;
    std::optional<Clock::MonoTime> m_lastVideoWrite;
    PixelBuffer m_lastFrame;
};

}  // namespace vyra

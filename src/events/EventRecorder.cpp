/*
 * Turns a camera's samples into event block files and, when the event ends, builds a WebM file
 * from them or drops them. Tick drives it: it opens an event at the first video sample, encodes
 * and appends the samples, counts triggers and decides when to end. StopRecording hands the event
 * to FinalizeRecording, which works from the files on disk, so StartRecovery can finish events of
 * an earlier run through the same code. Meanwhile a live index and the first frame stay in memory
 * to answer viewers. The members have no lock: one thread makes the calls.
 */
#include "events/EventRecorder.h"

#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/CameraLog.h"
#include "core/CameraSettings.h"
#include "core/Log.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "events/EventBlockRecord.h"
#include "events/EventCloudSink.h"
#include "events/EventFiles.h"
#include "events/KeyFrameEntry.h"
#include "events/VorbisHeaderLacing.h"
#include "events/WebmEventWriter.h"
#include "events/WebmFile.h"
#include "events/WebmFileReader.h"
#include "media/CameraStatusTable.h"
#include "media/ImageScaling.h"
#include "media/Vp8Decoder.h"

namespace vyra {

namespace {

using std::chrono::milliseconds;

// Removed in this order, with ".nfo" last: recovery finds an event by that file, so a removal cut
// short is still found at the next start.
constexpr const char* kBlockExtensions[] = {".raw", ".key", ".hdr", ".nfo"};

bool IsSet(timeval time) {
    return time.tv_sec != 0 || time.tv_usec != 0;
}

// Appends one entry to a file opened for this entry alone; skipped when it
// cannot be opened.
template <typename Entry>
void AppendTo(const std::string& path, const Entry& entry) {
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return;
    entry.Write(file);
    std::fclose(file);
}

int32_t FileLength(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<int32_t>(std::min<off_t>(status.st_size, INT32_MAX));
}

// The part of a path after its last "/".
std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

EventRecorder::EventRecorder(int cameraIndex, Clock& clock)
    : m_cameraIndex(cameraIndex), m_clock(clock) {
    // Runs before the first Tick, so no ".nfo" it finds belongs to an event opened by this
    // recorder.
    StartRecovery();
}

EventRecorder::~EventRecorder() {
    LogMessage("EventRecorder::~EventRecorder() - start", 4);
    if (m_open)
        StopRecording();
    LogMessage("EventRecorder::~EventRecorder() - end", 4);
}

std::string EventRecorder::GetEventsFolderPath() const {
    return EventsFolderPath(m_cameraIndex);
}

// --- The turn ---

void EventRecorder::Tick() {
    if (!CameraStatusTable::IsRecording(m_cameraIndex)) {
        if (m_open)
            StopRecording();
        return;
    }
    const Clock::MonoTime now = m_clock.Monotonic();
    std::vector<MediaSample> samples = CameraStatusTable::TakeRecorderSamples(m_cameraIndex);

    // A viewer watching the event sees time pass even when the camera
    // stalls: the last frame is written again.
    const bool anyVideo = std::any_of(samples.begin(), samples.end(),
                                      [](const MediaSample& s) { return s.HasVideo(); });
    // The deadline check stands last because asking it notes a wake-up time, wanted only for an
    // open event without new video. The + 1 turns its >= into more than kRewriteFrameMs.
    // WriteVideoSample renews m_lastVideoWrite, so a stall repeats the frame once per interval.
    if (m_open && !anyVideo && m_lastFrame.Width() != 0 && m_lastVideoWrite &&
        TurnDeadline::MillisecondsReached(now, *m_lastVideoWrite, kRewriteFrameMs + 1)) {
        LogMessage("Need a video frame ... Re-writing last written video frame", 4);
        samples.emplace_back(m_lastFrame, 0);
    }
    if (samples.empty())
        return;

    if (!m_open) {
        // Every event begins with a video block.
        const auto firstVideo = std::find_if(samples.begin(), samples.end(),
                                             [](const MediaSample& s) { return s.HasVideo(); });
        if (firstVideo == samples.end())
            return;
        samples.erase(samples.begin(), firstVideo);
        StartRecording();
    }

    FILE* raw = std::fopen((m_basePath + ".raw").c_str(), "ab");
    if (raw != nullptr) {
        // Append mode does not fix the starting position that ftell reports, and WriteVideoSample
        // stores that position as a key frame's offset.
        std::fseek(raw, 0, SEEK_END);
        const CameraSettings settings(m_cameraIndex);
        EventCloudSink* cloud = GetEventCloudSink();
        for (const MediaSample& sample : samples) {
            if (sample.HasVideo()) {
                WriteVideoSample(sample, raw);
                if (sample.Motion() != 0 && settings.cloudUploadEnabled &&
                    settings.uploadCloudImages && cloud != nullptr)
                    cloud->UploadCloudEventImage(sample.Video(), settings.CameraHash(),
                                                 settings.description, CloudEventName(m_eventName),
                                                 MakeEventName(m_clock), settings.cloudEmail,
                                                 settings.cloudPassword, m_cameraIndex);
            } else if (sample.HasAudio()) {
                WriteAudioSample(sample, raw);
            } else {
                LogMessage("ERROR - there was an empty event recorder data object for some reason",
                           4);
            }
        }
        // The file must be closed before EndEvent below: finalisation reads the blocks from disk,
        // and those still in the stdio buffer would be missing.
        std::fclose(raw);
    }

    const bool manual = CameraStatusTable::GetManualRecordTime(m_cameraIndex).tv_sec != 0;
    if (!manual) {
        CountTriggers();
        // Trigger times are the live-state table's, on its monotonic clock.
        const timeval tableNow = CameraStatusTable::CurrentTime();
        // A kind that has not triggered in this event holds a zero time; without IsSet it would
        // look long quiet and end the event.
        if ((IsSet(m_lastMotionTrigger) && TimeDiffMs(tableNow, m_lastMotionTrigger) > kQuietMs) ||
            (IsSet(m_lastSoundTrigger) && TimeDiffMs(tableNow, m_lastSoundTrigger) > kQuietMs)) {
            EndEvent();
            return;
        }
    }
    if (m_open && std::chrono::duration_cast<milliseconds>(now - m_start).count() > kMaxEventMs)
        EndEvent();
}

// A trigger is taken when it comes more than kTriggerSpacingMs after the last one taken of its
// kind, so a table time unchanged since the previous turn adds nothing.
void EventRecorder::CountTriggers() {
    const CameraSettings settings(m_cameraIndex);
    const timeval motion = CameraStatusTable::GetMotionRecordTime(m_cameraIndex);
    const timeval sound = CameraStatusTable::GetSoundRecordTime(m_cameraIndex);
    if (IsSet(motion) && TimeDiffMs(motion, m_lastMotionTrigger) > kTriggerSpacingMs) {
        m_lastMotionTrigger = motion;
        // The count stops at the threshold, which is all the keep test needs, and so does the
        // rewriting of ".nfo". With a threshold of 3, the fourth trigger still moves
        // m_lastMotionTrigger, which restarts the quiet time, but writes nothing.
        if (m_info.motionCount < settings.motionRecordingThreshold) {
            ++m_info.motionCount;
            WriteRecordingInfo();
        }
    }
    if (IsSet(sound) && TimeDiffMs(sound, m_lastSoundTrigger) > kTriggerSpacingMs) {
        m_lastSoundTrigger = sound;
        if (m_info.soundCount < settings.soundRecordingThreshold) {
            ++m_info.soundCount;
            WriteRecordingInfo();
        }
    }
}

// Clearing the flag is what keeps the next Tick from opening a new event; it comes after
// StopRecording has finished the old one.
void EventRecorder::EndEvent() {
    StopRecording();
    CameraStatusTable::SetRecording(m_cameraIndex, false);
}

// --- Writing ---

void EventRecorder::StartRecording() {
    m_eventName = MakeEventName(m_clock);
    m_basePath = GetEventsFolderPath() + "/" + m_eventName;
    m_blockCount = 0;
    m_info = RecordingInfo();
    m_firstKeyFrame.Free();
    m_liveIndex.Clear();
    m_liveIndex.name = m_eventName + ".webm";
    m_lastMotionTrigger = {};
    m_lastSoundTrigger = {};
    m_start = m_clock.Monotonic();
    m_lastBlockTimecode = 0;
    m_lastVideoWrite.reset();
    m_open = true;
    // A ".nfo" of zeros marks the event from its first moment.
    WriteRecordingInfo();
    CameraLog::Write(LOG_INFO, m_cameraIndex, "recording started (" + m_eventName + ")");
}

// Called after each change of m_info, because FinalizeRecording takes counts and formats from the
// file rather than from memory.
void EventRecorder::WriteRecordingInfo() {
    m_info.Write(m_basePath + ".nfo");
}

int64_t EventRecorder::ElapsedMs() const {
    const int64_t elapsed =
        std::chrono::duration_cast<milliseconds>(m_clock.Monotonic() - m_start).count();
    // Holds timecodes from going backwards: with the last block at 1200 ms, a reading of 1195
    // gives 1200. Equal timecodes are possible.
    return std::max<int64_t>({elapsed, m_lastBlockTimecode, 0});
}

// m_blockCount and the live index's blockSizes grow together, one step per block, so a key frame's
// block number is an index into blockSizes. A caller that needs the number of the block being
// written must read it before this call.
void EventRecorder::WriteBlock(FILE* raw, uint64_t track, int64_t timecode, bool key,
                               const ByteBuffer& data) {
    const EventBlockRecord record(track, static_cast<uint64_t>(timecode), key, data);
    record.Write(raw);
    ++m_blockCount;
    m_lastBlockTimecode = timecode;
    m_liveIndex.blockSizes.push_back(static_cast<int32_t>(data.Length()));
}

void EventRecorder::WriteVideoSample(const MediaSample& sample, FILE* raw) {
    const Clock::MonoTime now = m_clock.Monotonic();
    const PixelBuffer& frame = sample.Video();
    m_lastVideoWrite = now;
    m_lastFrame = frame;
    if (!m_videoEncoder.IsInitialized()) {
        m_lastKeyFrameTime = now - std::chrono::hours(1);
        m_info.width = frame.Width();
        m_info.height = frame.Height();
        WriteRecordingInfo();
        m_liveIndex.width = frame.Width();
        m_liveIndex.height = frame.Height();
        m_videoEncoder.Init(frame.Width(), frame.Height(), kVideoFps);
        // The event's time zero is its first frame.
        m_start = now;
    }
    // Whole-second stamps are compared: were kKeyFrameSeconds 5, a key frame at 10.9 s would lead
    // to the next request from 16.0 s on, as 16 - 10 is above 5. Encode gets key by pointer, and
    // the code below goes by what it holds afterwards.
    uint8_t key = WholeSecondsBetween(now, m_lastKeyFrameTime) > kKeyFrameSeconds ? 1 : 0;
    const ByteBuffer encoded = m_videoEncoder.Encode(frame, &key);
    // m_lastKeyFrameTime is unchanged here, so a key frame that was due is asked for again with
    // the next frame.
    if (encoded.Length() == 0)
        return;
    if (m_firstKeyFrame.Length() == 0)
        m_firstKeyFrame = encoded;
    const int64_t timecode = ElapsedMs();
    if (key != 0) {
        m_lastKeyFrameTime = now;
        // The position and m_blockCount are taken before WriteBlock advances both, so the entry
        // points at the start of this block. ftell reports failure as -1, which is stored as 0.
        const long offset = std::ftell(raw);
        AppendTo(m_basePath + ".key", KeyFrameEntry{m_blockCount, static_cast<uint64_t>(timecode),
                                                    static_cast<uint64_t>(std::max(offset, 0L))});
        LogMessageFormat(4, "key frame offset into file is %ld", offset);
        m_liveIndex.keyBlockIndices.push_back(static_cast<int32_t>(m_blockCount));
        m_liveIndex.keyTimecodes.push_back(static_cast<int32_t>(timecode));
    }
    WriteBlock(raw, 1, timecode, key != 0, encoded);
}

void EventRecorder::WriteAudioSample(const MediaSample& sample, FILE* raw) {
    const AudioSample& audio = sample.Audio();
    // Channels already noted mean that the encoder was tried in this event, so a failed Init is
    // not repeated for each sample. The fresh m_info of StartRecording allows a new try.
    if (!m_audioEncoder.IsInitialized() && m_info.audioChannels == 0) {
        m_info.audioChannels = audio.Channels();
        m_info.sampleRate = audio.SampleRate();
        WriteRecordingInfo();
        if (m_audioEncoder.Init(audio.SampleRate())) {
            const ByteBuffer laced = LaceVorbisHeaders(m_audioEncoder.HeaderPackets());
            m_liveIndex.codecPrivate = laced;
            FILE* header = std::fopen((m_basePath + ".hdr").c_str(), "ab");
            if (header != nullptr) {
                if (laced.Length() > 0)
                    std::fwrite(laced.Data(), 1, laced.Length(), header);
                std::fclose(header);
            }
        }
    }
    // One sample may yield no packet or several; each gets the time at which it is written, not
    // the time it was captured.
    for (const AudioSample& packet : m_audioEncoder.Encode(audio)) {
        if (packet.Data().Length() == 0)
            continue;
        WriteBlock(raw, 2, ElapsedMs(), false, packet.Data());
    }
}

void EventRecorder::StopRecording() {
    WriteRecordingInfo();
    FinalizeRecording(m_basePath);
    // The live state goes only after finalisation, whose thumbnail may come from m_firstKeyFrame,
    // matched by m_eventName in PictureOf.
    m_firstKeyFrame.Free();
    m_eventName.clear();
    m_liveIndex.Clear();
    // Closed encoders make the next event's first samples run the setup branches again, with their
    // own size, headers and time zero.
    m_videoEncoder.Close();
    m_audioEncoder.Close();
    m_lastFrame = PixelBuffer();
    m_lastVideoWrite.reset();
    m_open = false;
    LogMessage("EventRecorder IS NOW STOPPED AND CLEANED UP!", 4);
}

// --- Finishing ---

void EventRecorder::FinalizeRecording(const std::string& basePath) {
    const CameraSettings settings(m_cameraIndex);
    RecordingInfo info;
    if (!info.Read(basePath + ".nfo")) {
        LogMessage("ERROR in EventRecorder::FinalizeRecording() - Could not open info file", 4);
        return;
    }
    // Any one condition keeps the event: with thresholds of 3 motion and 2 sound triggers, counts
    // of 1 and 2 are enough, and a threshold of 0 keeps each event.
    const bool keep = CameraStatusTable::GetManualRecordTime(m_cameraIndex).tv_sec != 0 ||
                      info.motionCount >= settings.motionRecordingThreshold ||
                      info.soundCount >= settings.soundRecordingThreshold;
    const bool built = keep && FinalizeWebmEvent(basePath, info.width, info.height,
                                                 info.audioChannels, info.sampleRate);
    const std::string fileName = LastComponent(basePath);
    // A kept event that could not be built keeps its block files for the
    // next start; nothing goes to the cloud.
    if (keep && !built) {
        CameraLog::Write(
            LOG_WARNING, m_cameraIndex,
            "recording kept as blocks (" + fileName + "): its video could not be built");
        return;
    }
    CameraLog::Write(LOG_INFO, m_cameraIndex,
                     keep ? "recording finished (" + fileName + ".webm)"
                          : "recording finished, not kept (" + fileName + ")");
    for (const char* extension : kBlockExtensions) ::unlink((basePath + extension).c_str());

    EventCloudSink* cloud = GetEventCloudSink();
    if (!settings.cloudUploadEnabled || cloud == nullptr)
        return;
    const std::string cloudName = CloudEventName(fileName);
    const std::string webmPath = basePath + ".webm";
    if (settings.uploadCloudVideos && built) {
        const ByteBuffer thumbnail = PictureOf(fileName, kThumbnailSize, false);
        const int seconds = GetWebmDuration(webmPath);
        EventIndex index;
        WebmFileReader reader;
        BuildEventIndex(index, reader, fileName, webmPath);
        cloud->UploadCloudEventVideo(webmPath, thumbnail, index.Serialize(), settings.CameraHash(),
                                     settings.description, cloudName, seconds,
                                     settings.removeCloudImages, settings.cloudEmail,
                                     settings.cloudPassword, m_cameraIndex);
    }
    if (settings.uploadCloudImages && !keep)
        cloud->PurgeCloudEvent(settings.CameraHash(), cloudName, settings.cloudEmail,
                               settings.cloudPassword, m_cameraIndex);
}

void EventRecorder::StartRecovery() {
    const std::string folder = GetEventsFolderPath();
    for (const std::string& name : ListEventFiles(folder, "tmp"))
        ::unlink((folder + "/" + name).c_str());
    std::vector<std::string> interrupted = ListEventFiles(folder, "nfo");
    // The scan gives directory order; the names are zero-padded times, so sorting them finishes
    // the oldest event first.
    std::sort(interrupted.begin(), interrupted.end());
    for (const std::string& name : interrupted) {
        const char* extension = ::strcasestr(name.c_str(), ".nfo");
        if (extension == nullptr)
            continue;
        FinalizeRecording(folder + "/" +
                          name.substr(0, static_cast<size_t>(extension - name.c_str())));
    }
}

// --- Viewer services ---

int EventRecorder::PictureSizeFor(std::optional<int64_t> requested) {
    if (!requested)
        return kThumbnailSize;
    // 0 is a size that PictureOf refuses. The limit below is applied in 64 bits, so a huge request
    // is not wrapped by the cast.
    if (*requested < 1)
        return 0;
    return static_cast<int>(std::min<int64_t>(*requested, kMaxPictureSize));
}

bool EventRecorder::IsRecordingEvent(const std::string& name) const {
    // A substring test, so the name matches with its extension; the empty check is needed because
    // find reports an empty string in every name.
    return m_open && !m_eventName.empty() && name.find(m_eventName) != std::string::npos;
}

std::vector<EventListEntry> EventRecorder::ListEvents() {
    const std::string folder = GetEventsFolderPath();
    std::vector<EventListEntry> entries;
    for (const std::string& name : ListEventFiles(folder, "webm")) {
        const std::string path = folder + "/" + name;
        const int duration = GetWebmDuration(path);
        if (duration != 0)
            entries.push_back({name, duration, GetWebmFileLength(path), {}});
    }
    if (m_open) {
        // The open event is listed under the ".webm" name it would get, with the length of its
        // ".raw" so far. Started at 10.9 s, it appears at 11.0 s with a duration of 1.
        const int64_t seconds = WholeSecondsBetween(m_clock.Monotonic(), m_start);
        if (seconds != 0)
            entries.push_back({m_eventName + ".webm",
                               static_cast<int32_t>(seconds),
                               FileLength(m_basePath + ".raw"),
                               {}});
    }
    return entries;
}

ByteBuffer EventRecorder::GetEventPicture(const std::string& name, int size, bool square) {
    // PictureOf joins the name to the folder unchecked, so a viewer's name has to pass this test
    // first.
    if (!IsViewerEventName(name))
        return {};
    return PictureOf(name, size, square);
}

ByteBuffer EventRecorder::PictureOf(const std::string& name, int size, bool square) {
    if (size < 1 || size > kMaxPictureSize)
        return {};
    const std::string path = GetEventsFolderPath() + "/" + name;
    int width = 0;
    int height = 0;
    ByteBuffer frame;
    if (GetWebmVideoSize(path, width, height)) {
        frame = GetWebmFirstKeyFrame(path);
    } else if (IsRecordingEvent(name) && m_info.width > 0 && m_info.height > 0 &&
               m_firstKeyFrame.Length() > 0) {
        frame = m_firstKeyFrame;
        width = m_info.width;
        height = m_info.height;
    } else {
        LogMessage("EventRecorder could not get file dimensions", 4);
        return {};
    }
    if (width <= 0 || height <= 0)
        return {};
    Vp8Decoder decoder;
    if (!decoder.Open(width, height))
        return {};
    const ByteBuffer rgba = decoder.DecodeToRGBA(frame.Data(), frame.Length());
    if (rgba.Length() == 0)
        return {};
    // size is the picture's height: 640x480 at size 120 gives 120 * 640 / 480 = 160 wide, or 120
    // when square. The product is taken in 64 bits to keep it from overflowing before the
    // division.
    const int targetWidth = square ? size : static_cast<int>(int64_t{size} * width / height);
    return RgbaToScaledJpeg(rgba, width, height, targetWidth, size);
}

EventIndex EventRecorder::GetCurrentEventIndex() {
    m_liveIndex.duration = static_cast<int32_t>(m_lastBlockTimecode / 1000);
    return m_liveIndex;
}

std::vector<PlayerEventBlock> EventRecorder::GetPlayerEventBlockData(const std::string& name,
                                                                     uint32_t start,
                                                                     uint32_t count,
                                                                     size_t maxBytes) {
    std::vector<PlayerEventBlock> blocks;
    if (!IsViewerEventName(name) || !IsRecordingEvent(name) || count == 0)
        return blocks;
    const size_t webm = name.find(".webm");
    if (webm == std::string::npos)
        return blocks;
    const std::string path = GetEventsFolderPath() + "/" + name.substr(0, webm) + ".raw";
    FILE* raw = std::fopen(path.c_str(), "rb");
    if (raw == nullptr) {
        LogMessage("EventRecorder::GetPlayerEventBlockData() could not open raw blocks file", 4);
        return blocks;
    }
    // 64 bits wide, since start + count may pass 4294967295 and would wrap to a small end.
    const uint64_t end = uint64_t{start} + count;
    EventBlockRecord record;
    uint64_t bytes = 0;
    // Blocks differ in length, so the file is read from its start to reach the first one wanted; a
    // failed Read ends the list early with what was gathered.
    for (uint64_t index = 0; index < end && record.Read(raw); ++index) {
        if (index < start)
            continue;
        bytes += record.data.Length();
        // The first block goes out whatever its size, or a viewer could not get past one larger
        // than maxBytes. With maxBytes 100, blocks of 60 and 50 give just the first.
        if (!blocks.empty() && bytes > maxBytes)
            break;
        blocks.push_back({record.data, static_cast<int32_t>(index), record.track == 1,
                          static_cast<int64_t>(record.timecode)});
    }
    std::fclose(raw);
    return blocks;
}

void EventRecorder::DeleteEvent(const std::string& name) {
    if (IsViewerEventName(name))
        DeleteEventFile(name);
}

void EventRecorder::DeleteEventFile(const std::string& name) {
    // Ending the event may build its ".webm", so this comes before the unlink, which then finds
    // the file.
    if (IsRecordingEvent(name))
        EndEvent();
    ::unlink((GetEventsFolderPath() + "/" + name).c_str());
}

void EventRecorder::DeleteAllEvents() {
    // Names from the folder scan and the live event's own: bare names.
    for (const EventListEntry& entry : ListEvents()) DeleteEventFile(entry.name);
}

}  // namespace vyra

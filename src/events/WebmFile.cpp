/*
 * Reads WebM files by feeding them to libwebm's parser, with one callback class, Scanner,
 * collecting what the caller's Goal asks for. The parser reports elements in file order, so the
 * header, segment information and tracks gathered early are the state that later cluster and block
 * callbacks rely on. A callback ends the scan by returning one of two positive codes, which Run
 * turns into true or false. The functions at the end each pick a goal, run a scan and convert the
 * stored elements into bounded plain values. GetWebmFileLength alone parses nothing.
 */
#include "events/WebmFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webm/callback.h>
#include <webm/dom_types.h>
#include <webm/element.h>
#include <webm/file_reader.h>
#include <webm/id.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "events/VorbisHeaderLacing.h"

namespace vyra {

namespace {

// What a scan is after; it stops as soon as that is known.
enum class Goal { kInfo, kTracks, kFirstFrame, kAllFrames };

// Positive codes are ours (the library's are <= 0): parsing stops with them.
constexpr int32_t kStopDone = 1;
// Both codes make the parser return at once, and only Run tells them apart. Callbacks log their
// reason before most uses of this one, as Run itself logs nothing.
constexpr int32_t kStopFailed = 2;

// WebM is a subset of Matroska, so the same callbacks understand both kinds of document.
bool IsWebmDocType(const std::string& type) {
    return type == "webm" || type == "matroska";
}

// One Scanner serves one Run: its flags and stored elements are not reset between files. The
// accessors have meaning only after Run has returned.
class Scanner : public webm::Callback {
public:
    explicit Scanner(Goal goal, const std::function<bool(const WebmFrame&)>* onFrame = nullptr)
        : m_goal(goal), m_onFrame(onFrame) {}

    // Parses until the goal is met, the file ends or it is found damaged.
    // True when it ended well: the goal met, or (all frames) the end reached.
    bool Run(FILE* file) {
        struct stat fileStatus;
        if (fstat(fileno(file), &fileStatus) != 0 || fileStatus.st_size < 0)
            return false;
        // OnElementBegin measures every claimed element size against this length, so it must be
        // set before parsing starts.
        m_fileLength = static_cast<uint64_t>(fileStatus.st_size);
        // The parser's reader owns its stream; it gets its own descriptor.
        const int fd = ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
        // From here the stream owns the descriptor. When fdopen fails nothing owns it yet, hence
        // the explicit close below.
        FILE* own = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (own == nullptr) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        // A duplicated descriptor shares its file offset with the original, so the scan starts at
        // byte 0 wherever the caller's stream stood, and it also moves the caller's offset.
        std::rewind(own);
        webm::FileReader reader(own);
        webm::WebmParser parser;
        webm::Status status(webm::Status::kOkCompleted);
        // Exceptions thrown during parsing, such as a failed allocation or one from the caller's
        // onFrame, end here as a failed scan.
        try {
            status = parser.Feed(this, &reader);
        } catch (...) {
            return false;
        }
        // Tested before the stop code, so no goal counts as met without an accepted header and a
        // segment.
        if (!m_sawEbml || !m_sawSegment)
            return false;
        if (status.code == kStopDone)
            return true;
        if (!status.completed_ok())
            return false;
        // The file ended: enough for the answers whose element was there.
        return m_goal == Goal::kAllFrames || (m_goal == Goal::kTracks && m_sawTracks) ||
               (m_goal == Goal::kInfo && m_sawInfo);
    }

    bool SawInfo() const { return m_sawInfo; }
    bool SawTracks() const { return m_sawTracks; }
    const webm::Info& Info() const { return m_info; }
    bool HasVideo() const { return m_hasVideo; }
    const webm::TrackEntry& VideoTrack() const { return m_video; }
    bool HasAudio() const { return m_hasAudio; }
    const webm::TrackEntry& AudioTrack() const { return m_audio; }
    // Not const, so that GetWebmFirstKeyFrame can move the bytes out.
    ByteBuffer& FirstFrame() { return m_firstFrame; }

    webm::Status OnElementBegin(const webm::ElementMetadata& metadata,
                                webm::Action* action) override {
        *action = webm::Action::kRead;
        // Masters allocate nothing by their size; everything else must fit
        // the file before the parser sizes a buffer for it.
        if (metadata.id != webm::Id::kSegment && metadata.id != webm::Id::kCluster &&
            metadata.size != webm::kUnknownElementSize &&
            (metadata.position > m_fileLength || metadata.header_size > m_fileLength ||
             metadata.size > m_fileLength - metadata.position - metadata.header_size)) {
            // For example, in a file of 1000 bytes an element at position 900 with a 10-byte
            // header may claim 90 bytes of content; a claim of 91 ends the scan.
            LogMessage("WEBM ERROR - could not find next block entry of a cluster", 4);
            return webm::Status(kStopFailed);
        }
        // Cues, tags and chapters are never used; clusters only by the
        // answers that need blocks.
        if (metadata.id == webm::Id::kCues || metadata.id == webm::Id::kTags ||
            metadata.id == webm::Id::kChapters) {
            // The tracks goal stops at the first element after the tracks rather than inside
            // OnTrackEntry. Stopping at the first entry would lose an audio track listed after the
            // video track.
            if (m_goal == Goal::kTracks && m_sawTracks)
                return webm::Status(kStopDone);
            *action = webm::Action::kSkip;
        } else if (metadata.id == webm::Id::kTracks && m_goal == Goal::kInfo) {
            *action = webm::Action::kSkip;
        } else if (metadata.id == webm::Id::kCluster) {
            if (m_goal == Goal::kTracks && m_sawTracks)
                return webm::Status(kStopDone);
            // The block's track number is compared with that of the video track, so the tracks
            // have to come before the first cluster.
            if (m_goal == Goal::kFirstFrame && !m_sawTracks) {
                LogMessage("WEBM ERROR  - Segment::Load() failed", 4);
                return webm::Status(kStopFailed);
            }
            // Skipping instead of failing lets the scan still find information or tracks placed
            // behind the clusters.
            if (m_goal == Goal::kInfo || m_goal == Goal::kTracks)
                *action = webm::Action::kSkip;
        }
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnEbml(const webm::ElementMetadata&, const webm::Ebml& ebml) override {
        if (!IsWebmDocType(ebml.doc_type.value())) {
            LogMessage("WEBM ERROR  - Segment::CreateInstance() failed", 4);
            return webm::Status(kStopFailed);
        }
        // Set only for an accepted document type; OnSegmentBegin refuses a segment without it.
        m_sawEbml = true;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnSegmentBegin(const webm::ElementMetadata&, webm::Action* action) override {
        *action = webm::Action::kRead;
        // A segment before the header, or a second segment, counts as damage: the index and the
        // facts describe a single segment.
        if (!m_sawEbml || m_sawSegment) {
            LogMessage("WEBM ERROR  - Segment::CreateInstance() failed", 4);
            return webm::Status(kStopFailed);
        }
        m_sawSegment = true;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override {
        // The first segment information wins; a repeated one does not change the scale under
        // blocks already converted.
        if (!m_sawInfo) {
            m_info = info;
            m_sawInfo = true;
        }
        // With a scale of 0 every timecode and the duration would come out as 0, so such a file is
        // refused.
        if (m_info.timecode_scale.value() == 0) {
            LogMessage("WEBM ERROR  - Segment::Load() failed", 4);
            return webm::Status(kStopFailed);
        }
        return webm::Status(m_goal == Goal::kInfo ? kStopDone : webm::Status::kOkCompleted);
    }

    webm::Status OnTrackEntry(const webm::ElementMetadata&,
                              const webm::TrackEntry& track) override {
        // Set for a track of any type, so a file without video or audio still meets the tracks
        // goal and the callers then find nothing to return.
        m_sawTracks = true;
        const webm::TrackType type = track.track_type.value();
        // Only the first track of each type is kept, with its codec private; later ones are
        // ignored.
        if (type == webm::TrackType::kVideo && !m_hasVideo) {
            m_video = track;
            m_hasVideo = true;
        } else if (type == webm::TrackType::kAudio && !m_hasAudio) {
            m_audio = track;
            m_hasAudio = true;
        }
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                                webm::Action* action) override {
        *action = webm::Action::kRead;
        LogMessage("NEW CLUSTER", 5);
        // Kept for BeginBlock, which adds each block's relative timecode to it.
        m_clusterTimecode = cluster.timecode.value();
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block,
                                    webm::Action* action) override {
        *action = webm::Action::kRead;
        return BeginBlock(block, block.is_key_frame);
    }

    webm::Status OnSimpleBlockEnd(const webm::ElementMetadata&, const webm::SimpleBlock&) override {
        return EndBlock();
    }

    webm::Status OnBlockGroupBegin(const webm::ElementMetadata&, webm::Action* action) override {
        *action = webm::Action::kRead;
        // Without this, a group that holds no block could be mistaken for a continuation of an
        // earlier open one.
        m_blockOpen = false;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block,
                              webm::Action* action) override {
        *action = webm::Action::kRead;
        // Whether it is a key block is known only at the group's end.
        return BeginBlock(block, false);
    }

    webm::Status OnBlockGroupEnd(const webm::ElementMetadata&,
                                 const webm::BlockGroup& group) override {
        if (!m_blockOpen)
            return webm::Status(webm::Status::kOkCompleted);
        // A block that refers to no other block can be decoded alone, which makes it a key block.
        // This replaces the provisional false given by OnBlockBegin.
        m_frame.key = group.references.empty();
        return EndBlock();
    }

    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                         uint64_t* bytesRemaining) override {
        // Checked for both kinds of scan before any byte is read: 4194304 bytes pass, 4194305 end
        // the scan. ReadFirstFrame relies on it for its buffer size and its narrowing cast.
        if (metadata.size > kMaxWebmFrameLength) {
            LogMessage("WEBM ERROR - could not read frame data", 4);
            return webm::Status(kStopFailed);
        }
        if (m_goal == Goal::kFirstFrame)
            return ReadFirstFrame(reader, bytesRemaining);
        // The index needs only where the frame lies, so its bytes are passed over. An unfinished
        // skip is handed back to the parser and nothing is recorded.
        const webm::Status skipped = Skip(reader, bytesRemaining);
        if (!skipped.completed_ok())
            return skipped;
        if (!m_frameSeen) {
            m_frame.position = metadata.position;
            m_frame.length = static_cast<uint32_t>(metadata.size);
            m_frameSeen = true;
        }
        return webm::Status(webm::Status::kOkCompleted);
    }

private:
    webm::Status BeginBlock(const webm::Block& block, bool key) {
        // Only the first block met is judged here, because either this fails or OnFrame reads the
        // frame and ends the scan. The block is not marked open, as EndBlock has nothing to
        // deliver for this goal.
        if (m_goal == Goal::kFirstFrame) {
            if (!m_hasVideo || block.track_number != m_video.track_number.value()) {
                LogMessage("WEBM ERROR - first block of first cluster is not video", 4);
                return webm::Status(kStopFailed);
            }
            return webm::Status(webm::Status::kOkCompleted);
        }
        // WebmFrame has room for one position and length, so laced blocks cannot be described and
        // end the scan.
        if (block.num_frames != 1) {
            LogMessage("WEBM ERROR - frame count != 1", 4);
            return webm::Status(kStopFailed);
        }
        // Block timecodes are relative to the cluster's, both in timecode
        // scale units; the index keeps milliseconds. The bound keeps the
        // product below 2^126.
        if (m_clusterTimecode > (uint64_t{1} << 62)) {
            LogMessage("WEBM ERROR - could not find next block entry of a cluster", 4);
            return webm::Status(kStopFailed);
        }
        const __int128 ticks = static_cast<__int128>(m_clusterTimecode) + block.timecode;
        // With cluster timecode 5000, block timecode -40 and scale 500000, 4960 ticks become 2480
        // ms. Fractions are cut off towards zero. Until segment information arrives, the library's
        // default scale of 1000000 applies and one tick is 1 ms.
        const __int128 ms = ticks * m_info.timecode_scale.value() / 1000000;
        // BuildEventIndex narrows the timecode to 32 bits without a check of its own and depends
        // on this range.
        if (ms < std::numeric_limits<int32_t>::min() || ms > std::numeric_limits<int32_t>::max()) {
            LogMessage("WEBM ERROR - could not find next block entry of a cluster", 4);
            return webm::Status(kStopFailed);
        }
        // Starts from a blank frame so that nothing of the previous block's position or length
        // carries over.
        m_frame = WebmFrame();
        m_frame.track = block.track_number;
        m_frame.key = key;
        m_frame.timecode = static_cast<int64_t>(ms);
        m_blockOpen = true;
        m_frameSeen = false;
        return webm::Status(webm::Status::kOkCompleted);
    }

    // Delivers the block once its key flag is final: at once for a SimpleBlock, at the group's end
    // for a Block. A block whose frame was never seen is dropped quietly. A false from onFrame
    // becomes a failed scan.
    webm::Status EndBlock() {
        const bool open = m_blockOpen && m_frameSeen;
        m_blockOpen = false;
        if (!open || m_goal != Goal::kAllFrames)
            return webm::Status(webm::Status::kOkCompleted);
        // m_onFrame is set only by ScanWebmFrames, so the goal test above also guards this
        // dereference.
        return (*m_onFrame)(m_frame) ? webm::Status(webm::Status::kOkCompleted)
                                     : webm::Status(kStopFailed);
    }

    webm::Status ReadFirstFrame(webm::Reader* reader, uint64_t* bytesRemaining) {
        const auto length = static_cast<unsigned>(*bytesRemaining);
        m_firstFrame.Set(nullptr, length);
        uint64_t done = 0;
        // One Read may give fewer bytes than asked for, so the loop continues from what has
        // arrived. A read that yields nothing counts as failure, which also keeps the loop from
        // spinning.
        while (done < length) {
            uint64_t got = 0;
            const webm::Status status =
                reader->Read(static_cast<size_t>(length - done), m_firstFrame.Data() + done, &got);
            done += got;
            *bytesRemaining -= got;
            if (!status.ok() || got == 0) {
                LogMessage("WEBM ERROR - could not read frame data", 4);
                // Drops the partial frame, so a failed scan leaves no half picture behind.
                m_firstFrame.Free();
                return webm::Status(kStopFailed);
            }
        }
        return webm::Status(kStopDone);
    }

    const Goal m_goal;
    uint64_t m_fileLength = 0;
    // Borrowed from the caller, so the function must outlive Run; null for every goal but
    // kAllFrames.
    const std::function<bool(const WebmFrame&)>* m_onFrame;
    bool m_sawEbml = false;
    bool m_sawSegment = false;
    bool m_sawInfo = false;
    bool m_sawTracks = false;
    webm::Info m_info;
    bool m_hasVideo = false;
    webm::TrackEntry m_video;
    bool m_hasAudio = false;
    webm::TrackEntry m_audio;
    uint64_t m_clusterTimecode = 0;
    // The block being read, valid between BeginBlock and EndBlock. m_blockOpen and m_frameSeen
    // below tell whether it was started and whether its position and length are filled in.
    WebmFrame m_frame;
    bool m_blockOpen = false;
    bool m_frameSeen = false;
    ByteBuffer m_firstFrame;
};

// Opens path and runs scanner over it; false when the file cannot be opened
// or the scan did not end well.
bool ScanPath(const std::string& path, Scanner& scanner) {
    // The "e" asks for close-on-exec, so child processes do not inherit the descriptor; Run does
    // the same for its duplicate.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        LogMessage("WEBM ERROR  - could not open webm file for reading", 4);
        return false;
    }
    const bool ok = scanner.Run(file);
    std::fclose(file);
    return ok;
}

int DurationSeconds(const webm::Info& info) {
    if (!info.duration.is_present())
        return 0;
    // The duration is in timecode scale units, and the scale is in nanoseconds: 12345 units at
    // scale 1000000 are 12.345 s, which gives 12.
    const double seconds =
        std::floor(info.duration.value() * static_cast<double>(info.timecode_scale.value()) / 1e9);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(seconds >= 0))
        return 0;
    // Capped before the cast, because converting a double outside int's range is undefined.
    return seconds >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                          : static_cast<int>(seconds);
}

// Writes width and height only on success; on false they keep the caller's values.
bool VideoSize(const Scanner& scanner, int& width, int& height) {
    if (!scanner.HasVideo() || !scanner.VideoTrack().video.is_present())
        return false;
    const webm::Video& video = scanner.VideoTrack().video.value();
    const uint64_t w = video.pixel_width.value(), h = video.pixel_height.value();
    if (w == 0 || h == 0 || w > kMaxWebmSide || h > kMaxWebmSide)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

ByteBuffer AudioCodecPrivate(const Scanner& scanner) {
    if (!scanner.HasAudio())
        return {};
    const std::vector<uint8_t>& bytes = scanner.AudioTrack().codec_private.value();
    // A header block over the cap is dropped whole rather than cut, since a shortened one could
    // not set up a decoder.
    if (bytes.empty() || bytes.size() > kMaxVorbisHeaderLength)
        return {};
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace

int GetWebmDuration(const std::string& path) {
    Scanner scanner(Goal::kInfo);
    return ScanPath(path, scanner) && scanner.SawInfo() ? DurationSeconds(scanner.Info()) : 0;
}

// Asks the file system only, so a damaged file still reports its length. A 3 GiB file reports
// 2147483647.
int GetWebmFileLength(const std::string& path) {
    struct stat status;
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return 0;
    const bool ok = fstat(fileno(file), &status) == 0 && status.st_size >= 0;
    std::fclose(file);
    if (!ok)
        return 0;
    return status.st_size > std::numeric_limits<int32_t>::max()
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int>(status.st_size);
}

bool GetWebmVideoSize(const std::string& path, int& width, int& height) {
    Scanner scanner(Goal::kTracks);
    return ScanPath(path, scanner) && VideoSize(scanner, width, height);
}

// The frame is picked by its place in the file; its key flag is not consulted.
ByteBuffer GetWebmFirstKeyFrame(const std::string& path) {
    Scanner scanner(Goal::kFirstFrame);
    if (!ScanPath(path, scanner))
        return {};
    // FirstFrame returns a reference into the local scanner, so the move hands over the buffer
    // instead of copying it.
    return std::move(scanner.FirstFrame());
}

ByteBuffer GetWebmAudioCodecPrivate(const std::string& path) {
    Scanner scanner(Goal::kTracks);
    return ScanPath(path, scanner) ? AudioCodecPrivate(scanner) : ByteBuffer();
}

bool ScanWebmFrames(FILE* file, WebmFacts& facts,
                    const std::function<bool(const WebmFrame&)>& onFrame) {
    Scanner scanner(Goal::kAllFrames, &onFrame);
    const bool ok = scanner.Run(file);
    // Cleared and filled whether or not the walk succeeded, so the caller never sees facts of an
    // earlier file and a partial walk still yields what it met.
    facts = WebmFacts();
    if (!VideoSize(scanner, facts.width, facts.height))
        facts.width = facts.height = 0;
    if (scanner.SawInfo())
        facts.duration = DurationSeconds(scanner.Info());
    facts.audioCodecPrivate = AudioCodecPrivate(scanner);
    return ok;
}

}  // namespace vyra

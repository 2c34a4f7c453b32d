#include "events/WebmEventWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ByteBuffer.h"
#include "core/Log.h"
#include "events/EventBlockFileReader.h"
#include "events/RecordingInfo.h"
#include "events/VorbisHeaderLacing.h"
#include "media/FfmpegLog.h"

namespace vyra {

namespace {

// A non-key block further than this after the last key block is left out:
// players could not decode it from the last key frame's cue.
constexpr uint64_t kMaxMsAfterKeyFrame = 32767;
constexpr AVRational kMillisecond = {1, 1000};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Freeing the context does not close its output, so that is done first. avio_closep also nulls the
// pointer, so a file Mux has already closed is not closed twice.
struct MuxerCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Muxer = std::unique_ptr<AVFormatContext, MuxerCloser>;

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The two failures stay apart so that the caller can log a missing file differently from an
// unusable one.
enum class HeaderRead { kOk, kNoFile, kUnusable };

// The whole ".hdr", refused above the cap before it is read.
HeaderRead ReadVorbisHeaderFile(const std::string& path, ByteBuffer& laced) {
    File file(std::fopen(path.c_str(), "rbe"));
    if (file == nullptr)
        return HeaderRead::kNoFile;
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || status.st_size <= 0 ||
        status.st_size > kMaxVorbisHeaderLength)
        return HeaderRead::kUnusable;
    const auto length = static_cast<unsigned>(status.st_size);
    // Sizes the buffer for the fread below; if it did not get the requested length, nothing is
    // read into it.
    laced.Set(nullptr, length);
    if (laced.Length() != length || std::fread(laced.Data(), 1, length, file.get()) != length)
        return HeaderRead::kUnusable;
    return IsVorbisHeaderSet(laced) ? HeaderRead::kOk : HeaderRead::kUnusable;
}

// Must run before AddAudioStream: streams are numbered in order of creation, and WriteBlocks sends
// video to stream 0 and audio to stream 1.
bool AddVideoStream(AVFormatContext* muxer, int width, int height) {
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    if (stream == nullptr)
        return false;
    // Only a request: the muxer may choose another time base when the header is written, so
    // WriteBlocks reads it back from the stream.
    stream->time_base = kMillisecond;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_VP8;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    return true;
}

bool AddAudioStream(AVFormatContext* muxer, int channels, int sampleRate) {
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    if (stream == nullptr)
        return false;
    stream->time_base = kMillisecond;
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_VORBIS;
    stream->codecpar->sample_rate = sampleRate;
    av_channel_layout_default(&stream->codecpar->ch_layout, channels);
    return true;
}

// The laced headers as the audio track's codec private; the Matroska muxer
// takes them in this form.
bool SetVorbisCodecPrivate(AVStream* stream, const ByteBuffer& laced) {
    // Has to come from FFmpeg's allocator, because the stream takes ownership and frees it with
    // the context. The zeroed padding is required by FFmpeg, whose readers may run past the end,
    // and is not counted in extradata_size.
    auto* extradata =
        static_cast<uint8_t*>(av_mallocz(size_t{laced.Length()} + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr)
        return false;
    std::memcpy(extradata, laced.Data(), laced.Length());
    stream->codecpar->extradata = extradata;
    stream->codecpar->extradata_size = static_cast<int>(laced.Length());
    return true;
}

// Starts writing out what the muxer has written of the file so far, so that
// the final sync finds little left to wait for; never waits itself.
class EarlyWriteback {
public:
    explicit EarlyWriteback(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~EarlyWriteback() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // After every kStep bytes handed to the muxer.
    void Wrote(size_t bytes) {
        m_sinceStart += bytes;
        if (m_fd < 0 || m_sinceStart < kStep)
            return;
        m_sinceStart = 0;
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // The file's data and size on the disk.
    bool Sync() const { return m_fd >= 0 && ::fsync(m_fd) == 0; }

private:
    static constexpr size_t kStep = size_t{8} << 20;
    int m_fd;
    size_t m_sinceStart = 0;
};

// Copies the blocks of raw into the muxer, whose header is written.
bool WriteBlocks(AVFormatContext* muxer, EventBlockFileReader& raw, bool hasAudio,
                 EarlyWriteback& writeback) {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (packet == nullptr)
        return false;
    uint64_t lastKeyTimecode = 0;
    int64_t lastTimecode[2] = {-1, -1};
    EventBlockFileReader::Block record;
    while (raw.Next(record)) {
        if (record.length == 0)
            continue;
        if (record.key)
            lastKeyTimecode = record.timecode;
        else if (record.timecode > lastKeyTimecode + kMaxMsAfterKeyFrame)
            continue;
        const int stream = record.track == 2 ? 1 : 0;
        if (stream == 1 && !hasAudio)
            continue;
        // The muxer refuses timestamps that go back within a track, and
        // decoders complain of equal ones (the recorder stamps every packet
        // of one captured sample alike), so each block is at least 1 ms
        // after the one before it on its track.
        const int64_t timecode =
            std::max(static_cast<int64_t>(record.timecode), lastTimecode[stream] + 1);
        lastTimecode[stream] = timecode;
        const AVRational timeBase = muxer->streams[stream]->time_base;
        // The muxer only reads the bytes.
        packet->data = const_cast<uint8_t*>(record.data);
        packet->size = static_cast<int>(record.length);
        packet->stream_index = stream;
        packet->pts = packet->dts = av_rescale_q(timecode, kMillisecond, timeBase);
        packet->duration = 0;
        packet->flags = record.key ? AV_PKT_FLAG_KEY : 0;
        // The packet's bytes are not reference-counted, so the muxer copies
        // what it keeps and hands the packet back blank.
        if (av_interleaved_write_frame(muxer, packet.get()) < 0) {
            LogMessage("WEBM ERROR  - error adding raw block data to segment", 4);
            return false;
        }
        writeback.Wrote(record.length);
    }
    return true;
}

bool Mux(const std::string& tmpPath, EventBlockFileReader& raw, int width, int height,
         int audioChannels, int sampleRate, const ByteBuffer& vorbisHeaders) {
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "webm", tmpPath.c_str()) < 0 ||
        context == nullptr) {
        LogMessage("WEBM ERROR  - could not init muxer segment", 4);
        return false;
    }
    Muxer muxer(context);
    av_dict_set(&muxer->metadata, "encoding_tool", "VyraSource Pro", 0);
    if (!AddVideoStream(muxer.get(), width, height)) {
        LogMessage("WEBM ERROR  - could not add video track", 4);
        return false;
    }
    const bool hasAudio = audioChannels > 0;
    if (hasAudio) {
        if (!AddAudioStream(muxer.get(), audioChannels, sampleRate)) {
            LogMessage("WEBM ERROR  - could not add audio track", 4);
            return false;
        }
        if (!SetVorbisCodecPrivate(muxer->streams[1], vorbisHeaders)) {
            LogMessage("WEBM ERROR  - could not set vorbis codec private data", 4);
            return false;
        }
    }
    if (avio_open(&muxer->pb, tmpPath.c_str(), AVIO_FLAG_WRITE) < 0) {
        LogMessage("WEBM ERROR  - could not open temp file", 4);
        return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "cues_to_front", "1", 0);
    const int header = avformat_write_header(muxer.get(), &options);
    av_dict_free(&options);
    if (header < 0) {
        LogMessage("WEBM ERROR  - could not init muxer segment", 4);
        return false;
    }
    EarlyWriteback writeback(tmpPath);
    if (!WriteBlocks(muxer.get(), raw, hasAudio, writeback))
        return false;
    // The trailer writes the cues and moves them before the clusters.
    if (av_write_trailer(muxer.get()) < 0) {
        LogMessage("WEBM ERROR  - could not finalize segment", 4);
        return false;
    }
    if (avio_closep(&muxer->pb) < 0) {
        LogMessage("WEBM ERROR  - could not finalize segment", 4);
        return false;
    }
    return writeback.Sync();
}

// Flushes path (a file or a folder) to the disk.
bool SyncPath(const std::string& path, int flags) {
    // On Linux fsync accepts a read-only descriptor, the only kind a folder can be opened with.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/a/b.webm" gives "/a", while "/b.webm" gives "/" instead of an empty path.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool FinalizeWebmEvent(const std::string& basePath, int width, int height, int audioChannels,
                       int sampleRate) {
    InstallFfmpegLogFilter();
    const std::string rawPath = basePath + ".raw", tmpPath = basePath + ".tmp",
                      hdrPath = basePath + ".hdr", webmPath = basePath + ".webm";

    RecordingInfo facts;
    facts.width = width;
    facts.height = height;
    facts.audioChannels = audioChannels;
    facts.sampleRate = sampleRate;
    if (!facts.IsBuildable()) {
        LogMessage(width < 1 || width > RecordingInfo::kMaxSide || height < 1 ||
                           height > RecordingInfo::kMaxSide
                       ? "WEBM ERROR  - could not add video track"
                       : "WEBM ERROR  - could not add audio track",
                   4);
        return false;
    }
    ByteBuffer vorbisHeaders;
    if (audioChannels > 0) {
        switch (ReadVorbisHeaderFile(hdrPath, vorbisHeaders)) {
            case HeaderRead::kOk:
                break;
            case HeaderRead::kNoFile:
                LogMessage("WEBM ERROR  - could not open vorbis header file", 4);
                return false;
            case HeaderRead::kUnusable:
                LogMessage("WEBM ERROR  - could not set vorbis codec private data", 4);
                return false;
        }
    }
    EventBlockFileReader raw;
    if (!raw.Open(rawPath)) {
        LogMessage("WEBM ERROR  - could not open raw blocks file", 4);
        return false;
    }

    bool built = Mux(tmpPath, raw, width, height, audioChannels, sampleRate, vorbisHeaders);
    if (built && std::rename(tmpPath.c_str(), webmPath.c_str()) != 0) {
        LogMessage("WEBM ERROR  - could not open output file for writing", 4);
        built = false;
    }
    if (!built) {
        ::unlink(tmpPath.c_str());
        return false;
    }
    SyncPath(FolderOf(webmPath), O_RDONLY | O_DIRECTORY);
    return true;
}

}  // namespace vyra

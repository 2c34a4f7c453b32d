// Test scaffolding for event files: a recorded event as the recorder would
// write it (VP8 frames of a moving pattern at 5 fps from the system's own
// encoder, key frames at the start and every 25 s, Vorbis packets of a tone),
// and writers of ".raw" and ".hdr" files. Shared by the event tests, the
// event fuzz seeds and the event benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "events/EventBlockRecord.h"
#include "events/VorbisHeaderLacing.h"
#include "media/AudioSample.h"
#include "media/PixelBuffer.h"
#include "media/VorbisEncoder.h"
#include "media/Vp8Encoder.h"

namespace vyra::test {

inline constexpr double kPi = 3.14159265358979323846;

struct RecordedEvent {
    std::vector<EventBlockRecord> blocks;  // in writing order
    ByteBuffer vorbisHeaders;              // laced; empty without audio
};

inline uint8_t PatternByte(double value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

// A camera-like frame that changes with t, so inter frames are not empty.
inline PixelBuffer PatternFrame(int width, int height, int t) {
    PixelBuffer frame(width, height);
    const int boxX = (t * 7) % std::max(1, width - 16), boxY = (t * 3) % std::max(1, height - 16);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const bool box = c >= boxX && c < boxX + 16 && r >= boxY && r < boxY + 16;
            frame.YPlane()[r * width + c] =
                box ? 230
                    : PatternByte(120 + 50 * std::sin((c + 3.0 * t) / 11.0) +
                                  30 * std::cos((r + 2.0 * t) / 7.0) + ((r * 7 + c * 13 + t) & 7));
        }
    for (int i = 0; i < frame.ChromaSize(); ++i) {
        frame.UPlane()[i] = PatternByte(128 + 30 * std::sin((i + t) / 29.0));
        frame.VPlane()[i] = PatternByte(128 + 30 * std::cos((i - t) / 31.0));
    }
    return frame;
}

// Video at 5 fps for t = 0, 200, ... below durationMs and one last frame at
// durationMs; with sampleRate > 0 a 440 Hz tone in 1024-frame samples, each
// packet stamped with the time of the sample that produced it. Blocks of both
// tracks are merged by timecode (video first on a tie). cpuUsed is the
// encoder's speed, fixed where the exact bytes matter.
inline RecordedEvent RecordEvent(int width, int height, int64_t durationMs, int sampleRate,
                                 int cpuUsed = Vp8Encoder::kCpuUsed) {
    RecordedEvent event;
    std::vector<EventBlockRecord> video, audio;
    Vp8Encoder encoder;
    encoder.Init(width, height, 5, cpuUsed);
    int64_t lastKey = -1;
    std::vector<int64_t> times;
    for (int64_t t = 0; t < durationMs; t += 200) times.push_back(t);
    times.push_back(durationMs);
    for (size_t i = 0; i < times.size(); ++i) {
        uint8_t key = lastKey < 0 || times[i] - lastKey > 24000 ? 1 : 0;
        ByteBuffer frame = encoder.Encode(PatternFrame(width, height, static_cast<int>(i)), &key);
        if (frame.Length() == 0)
            continue;
        if (key)
            lastKey = times[i];
        video.emplace_back(1, static_cast<uint64_t>(times[i]), key != 0, frame);
    }
    if (sampleRate > 0) {
        VorbisEncoder vorbis;
        vorbis.Init(sampleRate);
        event.vorbisHeaders = LaceVorbisHeaders(vorbis.HeaderPackets());
        const int64_t total = durationMs * sampleRate / 1000;
        for (int64_t start = 0; start < total; start += 1024) {
            std::vector<float> pcm;
            for (int64_t n = start; n < std::min<int64_t>(total, start + 1024); ++n)
                pcm.push_back(static_cast<float>(
                    0.4 * std::sin(2 * kPi * 440.0 * static_cast<double>(n) / sampleRate)));
            const AudioSample sample(pcm.data(), static_cast<uint32_t>(pcm.size() * 4),
                                     AudioSample::kKindPcm, sampleRate, 1, 32, 1, 9, 4, 4);
            const auto timecode = static_cast<uint64_t>(start * 1000 / sampleRate);
            for (const AudioSample& packet : vorbis.Encode(sample))
                if (packet.Data().Length() > 0)
                    audio.emplace_back(2, timecode, false, packet.Data());
        }
    }
    std::merge(video.begin(), video.end(), audio.begin(), audio.end(),
               std::back_inserter(event.blocks),
               [](const EventBlockRecord& a, const EventBlockRecord& b) {
                   return a.timecode < b.timecode;
               });
    return event;
}

inline bool WriteBlockFile(const std::string& path, const std::vector<EventBlockRecord>& blocks) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = true;
    for (const EventBlockRecord& block : blocks) ok = ok && block.Write(file);
    return std::fclose(file) == 0 && ok;
}

inline bool WriteBytesFile(const std::string& path, const void* bytes, size_t length) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = length == 0 || std::fwrite(bytes, 1, length, file) == length;
    return std::fclose(file) == 0 && ok;
}

inline bool WriteBytesFile(const std::string& path, const ByteBuffer& bytes) {
    return WriteBytesFile(path, bytes.Data(), bytes.Length());
}

// The event's block files ".raw" and (with audio) ".hdr" at basePath.
inline bool WriteEventFiles(const std::string& basePath, const RecordedEvent& event) {
    return WriteBlockFile(basePath + ".raw", event.blocks) &&
           (event.vorbisHeaders.Length() == 0 ||
            WriteBytesFile(basePath + ".hdr", event.vorbisHeaders));
}

}  // namespace vyra::test

// An event's recording facts, kept in its ".nfo" file: the recorder rewrites
// it on the camera's network thread whenever a fact changes, and a leftover
// ".nfo" marks an event the next start must finish. A value type.
//
// On disk: the six fields as int32 little-endian, in field order, 24 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace vyra {

class RecordingInfo {
public:
    static constexpr int kFileLength = 24;
    // Bounds of an event the WebM writer accepts.
    static constexpr int32_t kMaxSide = 16383;
    static constexpr int32_t kMaxAudioChannels = 8;
    static constexpr int32_t kMaxSampleRate = 384000;

    // Rewrites the file's first 24 bytes in place (created with mode 0644
    // when missing, never truncated), so a crash cannot leave a short file.
    // False when the file cannot be opened or written.
    bool Write(const std::string& path) const;
    // Reads up to 24 bytes over the fields, so the fields a short file lacks
    // keep their values. False only when the file cannot be opened.
    bool Read(const std::string& path);

    // Width and height in 1..kMaxSide and, with audio, 1..kMaxAudioChannels
    // channels at 1..kMaxSampleRate Hz.
    bool IsBuildable() const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t audioChannels = 0;
    int32_t sampleRate = 0;
    int32_t motionCount = 0;
    int32_t soundCount = 0;
};

}  // namespace vyra

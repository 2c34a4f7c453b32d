/*
 * Converts the recording facts between six int32 fields and a fixed 24-byte image, assembled by
 * shifts so that the host's byte order does not matter. Writing and reading each list the fields
 * in an array of their own. Both arrays must keep the same order, because only its position
 * identifies a value in the file.
 */
#include "events/RecordingInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vyra {

namespace {

void PutLE32(int32_t value, uint8_t* out) {
    const auto bits = static_cast<uint32_t>(value);
    // Lowest byte first: 640 is 0x280 and becomes 80 02 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetLE32(const uint8_t* in) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | in[i];
    return static_cast<int32_t>(bits);
}

}  // namespace

bool RecordingInfo::Write(const std::string& path) const {
    uint8_t bytes[kFileLength];
    const int32_t fields[6] = {width, height, audioChannels, sampleRate, motionCount, soundCount};
    for (int i = 0; i < 6; ++i) PutLE32(fields[i], bytes + 4 * i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    // pwrite may store fewer bytes than asked, so each round resumes at done, which is also the
    // file offset. An interrupted call is repeated; any other failure leaves done short and the
    // result false.
    while (done < sizeof bytes) {
        const ssize_t wrote =
            ::pwrite(fd, bytes + done, sizeof bytes - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    const bool closed = ::close(fd) == 0;
    return done == sizeof bytes && closed;
}

bool RecordingInfo::Read(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return false;
    int32_t* fields[6] = {&width, &height, &audioChannels, &sampleRate, &motionCount, &soundCount};
    uint8_t bytes[kFileLength];
    // Seeds the buffer with the current values: if the file gives only 8 bytes, width and height
    // change and the other four fields come back as they were.
    for (int i = 0; i < 6; ++i) PutLE32(*fields[i], bytes + 4 * i);
    uint8_t read[kFileLength];
    const size_t got = std::fread(read, 1, sizeof read, file);
    std::fclose(file);
    // Bytes a short file lacks keep what the fields held.
    std::memcpy(bytes, read, got);
    for (int i = 0; i < 6; ++i) *fields[i] = GetLE32(bytes + 4 * i);
    return true;
}

bool RecordingInfo::IsBuildable() const {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return false;
    // Without audio the sample rate is not checked; a negative channel count fails the test below.
    if (audioChannels == 0)
        return true;
    return audioChannels >= 1 && audioChannels <= kMaxAudioChannels && sampleRate >= 1 &&
           sampleRate <= kMaxSampleRate;
}

}  // namespace vyra

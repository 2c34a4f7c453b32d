/*
 * Stores one block as a run of track, timecode, key byte, data length and data, and reads it back
 * in the same order. The three integers are length-marked by EBML, so the header's size varies and
 * each field can be found only by reading those before it. Read gathers everything in locals and
 * changes the record only at the end.
 */
#include "events/EventBlockRecord.h"

#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include "core/Log.h"
#include "events/Ebml.h"

namespace vyra {

namespace {

// Bytes between the stream's position and the end of its file; -1 when
// unknown.
int64_t BytesLeft(FILE* stream) {
    // Compares the file's size with the stdio position, which allows for bytes already buffered by
    // reads.
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return -1;
    const off_t position = ftello(stream);
    if (position < 0 || status.st_size < position)
        return -1;
    return static_cast<int64_t>(status.st_size - position);
}

}  // namespace

EventBlockRecord::EventBlockRecord(uint64_t track, uint64_t timecode, bool key,
                                   const ByteBuffer& data)
    : track(track), timecode(timecode), key(key), data(data) {}

bool EventBlockRecord::Write(FILE* stream) const {
    // The header in one piece: 3 integers of up to 8 bytes and the key byte.
    uint8_t header[25];
    int at = EBML::EncodeUInt(track, header);
    const int timecodeLength = EBML::EncodeUInt(timecode, header + at);
    // A zero length marks a value too large to encode; checking here keeps a partial header out of
    // the stream.
    if (at == 0 || timecodeLength == 0)
        return false;
    at += timecodeLength;
    header[at++] = key ? 1 : 0;
    // Track 1, timecode 300, a key frame and 5 data bytes give the header 81 41 2C 01 85.
    at += EBML::EncodeUInt(data.Length(), header + at);
    if (std::fwrite(header, 1, static_cast<size_t>(at), stream) != static_cast<size_t>(at))
        return false;
    return data.Length() == 0 ||
           std::fwrite(data.Data(), 1, data.Length(), stream) == data.Length();
}

bool EventBlockRecord::Read(FILE* stream) {
    const int64_t readTrack = EBML::ReadEncodedUInt(stream);
    if (readTrack < 0) {
        LogMessage("error reading track number", 4);
        return false;
    }
    const int64_t readTimecode = EBML::ReadEncodedUInt(stream);
    if (readTimecode < 0) {
        LogMessage("error reading timecode", 4);
        return false;
    }
    const int keyByte = std::fgetc(stream);
    if (keyByte == EOF) {
        LogMessage("error reading is key frame", 4);
        return false;
    }
    const int64_t length = EBML::ReadEncodedUInt(stream);
    if (length < 0) {
        LogMessage("error reading data len", 4);
        return false;
    }
    // Taken before the data is read, so it marks the first data byte: 5 for that example at the
    // start of a file.
    const off_t offset = ftello(stream);
    const int64_t left = BytesLeft(stream);
    // The length comes from the file, so it is held against the bytes really left before any
    // memory is allocated for it.
    if (offset < 0 || left < 0 || length > left || length > INT32_MAX) {
        LogMessage("error reading data", 4);
        return false;
    }
    ByteBuffer bytes;
    if (length > 0) {
        bytes.Set(nullptr, static_cast<unsigned>(length));
        // A buffer that did not get the requested size must not be read into.
        if (bytes.Length() != length || std::fread(bytes.Data(), 1, static_cast<size_t>(length),
                                                   stream) != static_cast<size_t>(length)) {
            LogMessage("error reading data", 4);
            return false;
        }
    } else {
        bytes.Set(nullptr, 0);
    }
    // Reached only when every part was read; an earlier failure leaves the record as it was,
    // though the stream has moved on.
    track = static_cast<uint64_t>(readTrack);
    timecode = static_cast<uint64_t>(readTimecode);
    key = keyByte != 0;
    data = std::move(bytes);
    dataOffset = static_cast<int64_t>(offset);
    return true;
}

}  // namespace vyra

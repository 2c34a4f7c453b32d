// The byte side of the MJPEG reader: one HTTP response of a network camera,
// fed in chunks cut anywhere. It reads the status line and, for 200 and 401,
// the header; then it cuts JPEG images out of the body by their start
// (FF D8) and end (FF D9) markers, whatever multipart framing lies between
// them. What to do about a status, a header or an image is the reader's
// (MJPEGSocket). Every search has a window: the status line's end within
// kStatusLineWaitBytes, the header's within kMaxHeaderBytes, an image's start
// within min(content length, kImageStartWindow) bytes of the body and its end
// within kMaxImageBytes. So the outcome depends on the bytes alone, not on
// how they were cut, and memory stays bounded (the caller feeds one read at
// a time before examining).
//
// Used by one thread (the camera's network thread, or a fuzzer); not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ByteBuffer.h"

namespace vyra {

// The status of an HTTP status line: -1 for lines shorter than 9
// characters; else the three characters after the first "HTTP/1.1 " (or,
// failing that, "HTTP/1.0 ") read as a decimal number the way atoi reads;
// -1 when neither occurs.
int ParseHttpStatus(const std::string& line);

// Where the header in data[0, length) ends: just past the earliest "\r\n\r\n"
// or "\n\n". scanFrom is where a previous call stopped looking (0 for a new
// header) and is moved on, so a growing buffer is scanned once. npos while
// neither has arrived.
size_t FindHttpHeaderEnd(const uint8_t* data, size_t length, size_t& scanFrom);

class MJPEGResponseParser {
public:
    // A header must end within this many bytes.
    static constexpr uint32_t kMaxHeaderBytes = 65536;
    // The part of a header that is examined.
    static constexpr uint32_t kExaminedHeaderBytes = 1023;
    // A status line must end within this many bytes; until they are there,
    // it waits for more.
    static constexpr uint32_t kStatusLineWaitBytes = 1023;
    // An image, with what precedes it in the buffer, may not grow past this.
    static constexpr uint32_t kMaxImageBytes = 4194304;
    // An image must start within this many body bytes (fewer when the
    // content length says so).
    static constexpr uint32_t kImageStartWindow = 1024;
    // The content length of a response that names none.
    static constexpr int32_t kNoContentLength = 2147483647;
    // Status of a reply that cannot be read (no status line, no header end).
    static constexpr int kUnreadable = -1;

    enum class HeaderResult {
        kNeedMore,  // more bytes are needed
        kStatus,    // Status() is known and needs no header (not 200 or 401, or unreadable)
        kHeader,    // a 200 or 401 header is complete and taken off the buffer
    };
    enum class ImageResult {
        kNeedMore,    // no complete image yet
        kImage,       // one image was taken off the buffer
        kNoJpegData,  // the body holds no image start where one should be, or an image is too long
    };

    // A new response: buffer emptied, nothing parsed.
    void Reset();
    // Adds received bytes at the end.
    void Append(const uint8_t* data, size_t length);

    // While the header is not parsed: examines the bytes so far.
    HeaderResult ParseHeader();
    bool IsHeaderParsed() const { return m_headerParsed; }
    // The status seen by the last ParseHeader that did not need more.
    int Status() const { return m_status; }
    // The first kExaminedHeaderBytes of a parsed header.
    const std::string& HeaderText() const { return m_headerText; }
    // "Content-Length: " (exact case) of a parsed header, else kNoContentLength.
    int32_t ContentLength() const { return m_contentLength; }

    // Once the header is parsed: the next image, from its start marker
    // through its end marker, is copied into image (when not null) and
    // everything through its end marker leaves the buffer.
    ImageResult NextImage(ByteBuffer* image);

    uint32_t BufferedLength() const { return m_buffer.Length(); }

private:
    void ParseContentLength();

    ByteBuffer m_buffer;
    bool m_headerParsed = false;
    int m_status = kUnreadable;
    bool m_statusKnown = false;
    size_t m_headerScan = 0;
    std::string m_headerText;
    int32_t m_contentLength = kNoContentLength;
    // Positions below these were looked at for a start and an end marker.
    size_t m_startScan = 0;
    size_t m_endScan = 0;
};

}  // namespace vyra

/*
 * Cuts JPEG images out of a camera's HTTP response as its bytes arrive in pieces. Append collects
 * them, ParseHeader is called until it has judged the status line and removed the header, and
 * NextImage then takes out one image per call. Both work on the front of one buffer and keep scan
 * positions, so a search that found nothing resumes near where it stopped. Reset prepares the
 * parser for another response.
 */
#include "capture/MJPEGResponseParser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vyra {

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr const char* kContentLengthMark = "Content-Length: ";

// The first marker pair (0xFF, second) at or after from; positions below
// scanFrom are known not to start one, and scanFrom moves on.
size_t FindMarker(const uint8_t* data, size_t length, size_t from, uint8_t second,
                  size_t& scanFrom) {
    // The search stops one byte short, because each 0xFF needs a byte after it. In FF FF D8 the
    // first FF fails and the search resumes at index 1, where the pair is found.
    size_t i = std::max(from, scanFrom);
    while (i + 1 < length) {
        const void* found = std::memchr(data + i, 0xFF, length - 1 - i);
        if (found == nullptr)
            break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
        if (data[i + 1] == second)
            return i;
        ++i;
    }
    // The last byte may still become the first of a pair.
    scanFrom = std::max(from, length > 0 ? length - 1 : 0);
    return kNotFound;
}

// atoi-style: blanks, a sign, then digits; clamped to 0..INT32_MAX.
int32_t ReadContentLength(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // Checked after each digit, so a long number stops here before long long can overflow.
        if (value > INT32_MAX)
            return negative ? 0 : INT32_MAX;
    }
    return negative ? 0 : static_cast<int32_t>(value);
}

}  // namespace

int ParseHttpStatus(const std::string& line) {
    if (line.size() < 9)
        return -1;
    size_t found = line.find("HTTP/1.1 ");
    if (found == std::string::npos)
        found = line.find("HTTP/1.0 ");
    if (found == std::string::npos)
        return -1;
    // HTTP/1.1 200 OK gives 200. The mark is nine characters, so found + 9 is at most the line's
    // length and substr cannot throw; text without digits there gives 0.
    return std::atoi(line.substr(found + 9, 3).c_str());
}

size_t FindHttpHeaderEnd(const uint8_t* data, size_t length, size_t& scanFrom) {
    // Resuming at the old length is enough even when a blank line straddles two pieces, since the
    // test looks backwards from each newline.
    for (size_t i = std::max<size_t>(scanFrom, 1); i < length; ++i) {
        if (data[i] != '\n')
            continue;
        if (data[i - 1] == '\n' ||
            (i >= 3 && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r')) {
            scanFrom = i + 1;
            return i + 1;
        }
    }
    scanFrom = std::max<size_t>(length, 1);
    return kNotFound;
}

void MJPEGResponseParser::Reset() {
    m_buffer.Free();
    m_headerParsed = false;
    m_status = kUnreadable;
    m_statusKnown = false;
    m_headerScan = 0;
    m_headerText.clear();
    m_contentLength = kNoContentLength;
    m_startScan = 0;
    m_endScan = 0;
}

void MJPEGResponseParser::Append(const uint8_t* data, size_t length) {
    if (length > 0)
        m_buffer.Append(data, static_cast<unsigned>(length));
}

MJPEGResponseParser::HeaderResult MJPEGResponseParser::ParseHeader() {
    const uint8_t* data = m_buffer.Data();
    const size_t length = m_buffer.Length();
    if (!m_statusKnown) {
        // The line must end within its window, so the outcome does not
        // depend on how the bytes were cut.
        const size_t window = std::min<size_t>(length, kStatusLineWaitBytes);
        const void* lineEnd = window > 0 ? std::memchr(data, '\n', window) : nullptr;
        if (lineEnd == nullptr) {
            if (length < kStatusLineWaitBytes)
                return HeaderResult::kNeedMore;
            m_status = kUnreadable;
            return HeaderResult::kStatus;
        }
        size_t lineLength = static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - data);
        if (lineLength > 0 && data[lineLength - 1] == '\r')
            --lineLength;
        m_status = ParseHttpStatus(std::string(reinterpret_cast<const char*>(data), lineLength));
        m_statusKnown = true;
    }
    // Other statuses end here with the buffer untouched; 401 goes on so that its header is read as
    // well.
    if (m_status != 200 && m_status != 401)
        return HeaderResult::kStatus;

    // Only the first kMaxHeaderBytes may hold the header's end.
    const size_t window = std::min<size_t>(length, kMaxHeaderBytes);
    const size_t end = FindHttpHeaderEnd(data, window, m_headerScan);
    if (end == kNotFound) {
        if (length < kMaxHeaderBytes)
            return HeaderResult::kNeedMore;
        m_status = kUnreadable;
        return HeaderResult::kStatus;
    }
    // Copied before the header is removed from the buffer that data points into. A longer header
    // is examined only in its first kExaminedHeaderBytes but removed whole.
    m_headerText.assign(reinterpret_cast<const char*>(data),
                        std::min<size_t>(end, kExaminedHeaderBytes));
    ParseContentLength();
    m_buffer.RemoveFront(static_cast<unsigned>(end));
    m_headerParsed = true;
    // Scan positions count from the front of the buffer, which has just moved.
    m_startScan = 0;
    m_endScan = 0;
    return HeaderResult::kHeader;
}

void MJPEGResponseParser::ParseContentLength() {
    m_contentLength = kNoContentLength;
    const size_t found = m_headerText.find(kContentLengthMark);
    if (found != std::string::npos)
        m_contentLength =
            ReadContentLength(m_headerText.c_str() + found + strlen(kContentLengthMark));
}

MJPEGResponseParser::ImageResult MJPEGResponseParser::NextImage(ByteBuffer* image) {
    if (!m_headerParsed)
        return ImageResult::kNeedMore;
    const uint8_t* data = m_buffer.Data();
    const size_t length = m_buffer.Length();
    // Each marker is looked for only within its window, so the outcome is
    // the same however the bytes were cut.
    const size_t startWindow =
        std::min<size_t>(static_cast<size_t>(m_contentLength), kImageStartWindow);
    // Text before the marker, such as a multipart boundary and part headers, is passed over and
    // later removed along with the image.
    const size_t start = FindMarker(data, std::min(length, startWindow), 0, 0xD8, m_startScan);
    if (start == kNotFound)
        return length >= startWindow ? ImageResult::kNoJpegData : ImageResult::kNeedMore;
    // start + 2 skips the marker itself. With start 40 and the end marker at 1040, through is 1042
    // and the image is 1002 bytes.
    const size_t end =
        FindMarker(data, std::min<size_t>(length, kMaxImageBytes), start + 2, 0xD9, m_endScan);
    // While waiting, the buffer keeps its front and m_startScan is unchanged, so the next call
    // finds the same start and only the end search moves on from m_endScan.
    if (end == kNotFound)
        return length > kMaxImageBytes ? ImageResult::kNoJpegData : ImageResult::kNeedMore;
    const size_t through = end + 2;
    // A null image drops the picture but still advances past it.
    if (image != nullptr)
        image->Set(data + start, static_cast<unsigned>(through - start));
    m_buffer.RemoveFront(static_cast<unsigned>(through));
    m_startScan = 0;
    m_endScan = 0;
    return ImageResult::kImage;
}

}  // namespace vyra

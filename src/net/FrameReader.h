// Cuts an incoming relay TCP stream into frames. A state machine fed byte
// chunks split anywhere: it collects a 5-byte header, reports it, and, when
// told to, collects a body of the announced length, growing the body buffer
// only as bytes arrive. A header whose length is over its type's cap is
// refused before anything is allocated. Used by one socket's thread; not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ByteBuffer.h"
#include "net/FrameHeader5.h"

namespace vyra {

class FrameReader {
public:
    enum class Step {
        kNeedMore,  // every given byte was taken; the frame is not complete
        kHeader,    // a header is complete: Header() holds it
        kBody,      // a body is complete: Body() holds it
        kTooLong,   // a header announced more than its type's cap
    };

    // Takes bytes from data up to the next step and sets *consumed to how
    // many it took. A body of length 0 is complete without any byte.
    Step Advance(const uint8_t* data, size_t length, size_t* consumed);

    // After kHeader: the next bytes are a body of length bytes. False, and
    // the next bytes stay a header, when length is over the cap of the
    // current header's type.
    bool ReadBody(uint32_t length);

    // Forgets any partial header or body.
    void Reset();

    // A header or body read is in progress (some bytes of it taken, or a
    // body announced).
    bool IsReading() const { return m_state == State::kHeader || m_state == State::kBody; }
    bool IsReadingHeader() const { return m_state == State::kHeader; }

    const FrameHeader5& Header() const { return m_header; }
    // The completed body; the caller may move it out.
    ByteBuffer& Body() { return m_body; }

private:
    enum class State { kIdle, kHeader, kBody };

    State m_state = State::kIdle;
    FrameHeader5 m_header;
    uint8_t m_headerBytes[FrameHeader5::kSize] = {};
    size_t m_headerCount = 0;
    ByteBuffer m_body;
    uint32_t m_bodyLength = 0;
};

}  // namespace vyra

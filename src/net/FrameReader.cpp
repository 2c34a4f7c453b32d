/*
 * Collects headers and bodies from chunks of any size. Advance stops at each step, so the caller
 * passes the unconsumed bytes again, and after kHeader must call ReadBody first if a body follows;
 * otherwise those bytes are read as the next header.
 */
#include "net/FrameReader.h"

#include <algorithm>
#include <cstring>

namespace vyra {

FrameReader::Step FrameReader::Advance(const uint8_t* data, size_t length, size_t* consumed) {
    *consumed = 0;
    // Handled before the empty-input test below, so that a body of length 0 completes even when no
    // bytes are given.
    if (m_state == State::kBody) {
        const size_t wanted = m_bodyLength - m_body.Length();
        const size_t take = std::min(wanted, length);
        if (take > 0) {
            m_body.Append(data, static_cast<unsigned>(take));
            *consumed = take;
        }
        if (m_body.Length() < m_bodyLength)
            return Step::kNeedMore;
        m_state = State::kIdle;
        return Step::kBody;
    }

    if (length == 0)
        return Step::kNeedMore;
    if (m_state == State::kIdle) {
        m_state = State::kHeader;
        m_header.Clear();
        m_headerCount = 0;
    }
    // If 3 header bytes came earlier and 10 arrive now, 2 are taken and 8 are left for the caller.
    const size_t take = std::min(static_cast<size_t>(FrameHeader5::kSize) - m_headerCount, length);
    std::memcpy(m_headerBytes + m_headerCount, data, take);
    m_headerCount += take;
    *consumed = take;
    if (m_headerCount < static_cast<size_t>(FrameHeader5::kSize))
        return Step::kNeedMore;

    m_header.Read(m_headerBytes, FrameHeader5::kSize);
    m_headerCount = 0;
    m_state = State::kIdle;
    if (m_header.GetValue() > FrameHeader5::MaxBodyLength(m_header.GetType()))
        return Step::kTooLong;
    return Step::kHeader;
}

bool FrameReader::ReadBody(uint32_t length) {
    if (length > FrameHeader5::MaxBodyLength(m_header.GetType()))
        return false;
    m_state = State::kBody;
    // Drops the previous body, so the caller must have used or moved it by now.
    m_body.Free();
    m_bodyLength = length;
    return true;
}

void FrameReader::Reset() {
    m_state = State::kIdle;
    m_header.Clear();
    m_headerCount = 0;
    m_body.Free();
    m_bodyLength = 0;
}

}  // namespace vyra

// The relay TCP frame reader on arbitrary streams, cut into chunks whose
// sizes come from the input's first bytes. Checks that every delivered body
// matches its header and stays within its type's cap, and that the frames,
// the close and the answers queued are the same however the stream is cut.
//
// Input: byte 0 = n (mod 16) chunk-size bytes follow, each a chunk length of
// 1..256; the rest is the stream, fed in those lengths in turn (one chunk of
// everything when n is 0).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/FrameHeader5.h"
#include "net/TSocket.h"
#include "platform/ManualClock.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Record {
    uint8_t type;
    uint32_t length;
    bool body;
    bool operator==(const Record&) const = default;
};

// Reads the bodies of the types that carry one; no descriptor, fed directly.
class FuzzSocket final : public vyra::TSocket {
public:
    explicit FuzzSocket(vyra::Clock& clock) : TSocket(clock) {}
    std::vector<Record> records;
    bool closed = false;

protected:
    void OnAccept() override {}
    void OnConnect(int) override {}
    void OnFrameHeader() override {
        const vyra::FrameHeader5& header = GetCurrentHeader();
        Check(header.GetType() != vyra::FRAME_FLUSH && header.GetType() != vyra::FRAME_FLUSH_ACK);
        Check(header.GetValue() <= vyra::FrameHeader5::MaxBodyLength(header.GetType()));
        records.push_back({header.GetType(), header.GetValue(), false});
        if (header.GetType() == vyra::FRAME_PROXY_HELLO ||
            header.GetType() == vyra::FRAME_MESSAGE || header.GetType() == vyra::FRAME_DATAGRAMS)
            ReadBody(header.GetValue());
    }
    void OnFrameBody() override {
        const vyra::ByteBuffer& body = GetReadBuffer();
        Check(body.Length() == GetCurrentHeader().GetValue());
        Check(body.Length() <= vyra::FrameHeader5::MaxBodyLength(GetCurrentHeader().GetType()));
        records.push_back({GetCurrentHeader().GetType(), body.Length(), true});
    }
    void OnClose(int reason) override {
        Check(reason == kCloseReceiveError);
        Check(!closed);
        closed = true;
        TSocket::OnClose(reason);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t sizeCount = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < sizeCount; ++i) sizes.push_back(static_cast<size_t>(data[1 + i]) + 1);
    const uint8_t* stream = data + 1 + sizeCount;
    const size_t length = size - 1 - sizeCount;

    vyra::ManualClock clock;
    FuzzSocket whole(clock);
    whole.Feed(stream, length);

    FuzzSocket cut(clock);
    size_t offset = 0;
    size_t next = 0;
    while (offset < length && !cut.closed) {
        const size_t chunk =
            sizes.empty() ? length : std::min(sizes[next++ % sizes.size()], length - offset);
        cut.Feed(stream + offset, chunk);
        offset += chunk;
    }

    Check(cut.records == whole.records);
    Check(cut.closed == whole.closed);
    Check(cut.GetQueuedFrameCount() == whole.GetQueuedFrameCount());
    if (whole.closed)
        Check(whole.GetQueuedFrameCount() == 0 && !whole.IsReading());
    return 0;
}

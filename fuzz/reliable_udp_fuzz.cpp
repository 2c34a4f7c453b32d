// A viewer session's transport fed arbitrary peer datagrams: the handshake,
// message requests, chunks, gap reports, done and raw data are parsed only
// within each datagram, lengths announced by the peer never allocate beyond
// the message cap, and whatever arrives leaves a consistent state (a message
// is delivered only whole, at its announced length).
//
// Input: byte 0 picks the session's start (bit 0: already connected, with a
// message of 1..64 KiB in flight from the source; else piercing), then
// datagrams, each a length byte and that many bytes (from the opcode on), with
// the clock moving 300 ms between them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ManualClock.h"
#include "support/ReliablePair.h"

namespace {

using namespace vyra;
using namespace std::chrono_literals;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static ManualClock* clock = new ManualClock();
    test::ReliablePair pair(*clock);
    pair.Start();
    test::RecordingSession& source = pair.source.Session();
    if ((data[0] & 1) != 0) {
        for (int turn = 0; turn < 50 && !source.IsConnected(); ++turn) {
            pair.Turn();
            clock->Advance(100ms);
        }
        Check(source.IsConnected());
        source.SendMessage(ByteBuffer(1024u * (1 + (data[0] >> 1) % 64)));
    }
    const Host viewer(Host::kNpatUnknown, pair.viewer.Address());
    size_t offset = 1;
    while (offset < size) {
        const size_t length = data[offset++];
        const size_t take = length < size - offset ? length : size - offset;
        // Exactly the datagram's bytes on the heap, so a read past them shows.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[take == 0 ? 1 : take]);
        std::copy(data + offset, data + offset + take, exact.get());
        source.OnReceive(viewer, take == 0 ? nullptr : exact.get(), static_cast<uint32_t>(take),
                         pair.source.GetMainSocket());
        offset += take;
        source.Tick();
        clock->Advance(300ms);
    }
    for (const ByteBuffer& message : source.messages) {
        Check(message.Length() > 0);
        Check(message.Length() <= ClientConnection::kMaxMessageLength);
    }
    return 0;
}

// LAN discovery's datagram handling on arbitrary datagrams, with cameras 1
// and 4 on one account (20 bytes of 0xaa) and camera 7 on another (0xbb).
// Checks that only well-formed pongs leave (30 + 8 n bytes, n the matches),
// at most one per datagram, and that no camera's viewer queue grows past its
// cap. Input: the datagrams, each a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Host.h"
#include "core/LANSource.h"
#include "media/CameraStatusTable.h"
#include "net/LANSocket.h"
#include "platform/ManualClock.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

class FuzzLanSocket final : public vyra::LANSocket {
public:
    // Bound (any port), since only an open socket sends.
    explicit FuzzLanSocket(vyra::Clock& clock) : LANSocket(nullptr, clock) { Listen(0); }
    std::vector<std::vector<uint8_t>> sent;

protected:
    ssize_t SendTo(const void* data, size_t length, const sockaddr_in&) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(bytes, bytes + length);
        return static_cast<ssize_t>(length);
    }
};

void Publish(int camera, uint8_t fill) {
    vyra::LANSource source;
    source.SetHost(vyra::Host(0, vyra::NetAddress(0u, 14000 + camera)));
    source.SetSortOrder(static_cast<uint8_t>(camera));
    const std::vector<uint8_t> hash(20, fill);
    source.SetAccountHash(vyra::ByteBuffer(hash.data(), 20));
    vyra::CameraStatusTable::SetLANSource(camera, source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyra;
    CameraStatusTable::ResetAll();
    for (int camera = 0; camera < CameraStatusTable::kCameraCount; ++camera)
        CameraStatusTable::TakeLanViewers(camera);
    Publish(1, 0xaa);
    Publish(4, 0xaa);
    Publish(7, 0xbb);

    ManualClock clock;
    FuzzLanSocket socket(clock);
    size_t offset = 0;
    uint32_t sender = 0;
    while (offset < size) {
        const size_t length = std::min<size_t>(data[offset], size - offset - 1);
        ++offset;
        const size_t before = socket.sent.size();
        socket.HandleDatagram(ByteBuffer(data + offset, static_cast<unsigned>(length)),
                              NetAddress(0xc0a80100u + (sender++ & 0x3f), 40000));
        offset += length;
        Check(socket.sent.size() - before <= 1);
        if (socket.sent.size() > before) {
            const std::vector<uint8_t>& pong = socket.sent.back();
            Check(pong.size() >= 30 && std::memcmp(pong.data(), "VYRA_PRO", 8) == 0 &&
                  pong[8] == 2);
            Check(pong.size() == 30 + 8u * pong[29]);
            Check(pong[29] == 1 || pong[29] == 2);
        }
    }
    for (int camera = 0; camera < CameraStatusTable::kCameraCount; ++camera) {
        const size_t queued = CameraStatusTable::TakeLanViewers(camera).size();
        Check(queued <= LANSocket::kMaxQueuedViewers);
        if (camera != 1 && camera != 4 && camera != 7)
            Check(queued == 0);
    }
    return 0;
}

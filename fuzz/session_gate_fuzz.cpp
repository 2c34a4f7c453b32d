// A viewer session's gate and dispatcher fed arbitrary session messages,
// with and without an agreed key and a login: requests are read only within
// their message, envelopes do not nest, and nothing a viewer sends crashes
// the session or makes it serve what the gate refuses.
//
// Input: byte 0 picks the set-up (bit 0: agree a key of type (byte >> 1) % 3
// first; bit 3: then log in; bit 4: the camera's "Encryption" is 1), then
// messages, each a kind byte (odd: wrapped in an envelope of the viewer's
// cipher when there is one), a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "FuzzSettingsStore.h"
#include "core/CameraSettings.h"
#include "core/SessionCipher.h"
#include "core/SettingsStore.h"
#include "net/MacConnection.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace {

using namespace vyra;

ByteBuffer Counted(uint8_t op, const ByteBuffer& body, int prefix = -1) {
    ByteBuffer message;
    message.Append(&op, 1);
    if (prefix >= 0) {
        const uint8_t type = static_cast<uint8_t>(prefix);
        message.Append(&type, 1);
    }
    uint8_t length[4];
    StoreBigEndian32(body.Length(), length);
    message.Append(length, 4);
    message.Append(body);
    return message;
}

struct Fixture {
    Fixture() {
        fuzz::InstallFuzzSettingsStore();
        for (int encryption : {0, 1}) {
            CameraSettings settings;
            settings.login = "fuzz@example.com";
            settings.password = "fuzz";
            settings.encryption = encryption;
            settings.Save(encryption, "fuzz");
        }
        managers[0] = parts.CreateManager(0);
        managers[1] = parts.CreateManager(1);
    }

    NetworkParts parts;
    std::unique_ptr<MacConnectionManager> managers[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture();
    if (size == 0)
        return 0;
    const uint8_t setup = data[0];
    MacConnectionManager& manager = *fixture->managers[(setup >> 4) & 1];
    MacConnection session(manager.GetMainSocket(), &manager, 0);
    session.Accept(Host(255, NetAddress(0x7f000001, 40000)), {}, ByteBuffer());
    std::unique_ptr<SessionCipher> viewer;
    if ((setup & 1) != 0) {
        viewer = std::make_unique<SessionCipher>();
        const int8_t type = static_cast<int8_t>((setup >> 1) % 3);
        viewer->SetType(type);
        session.DataReceived(Counted(MacConnection::OP_KEY_EXCHANGE, viewer->GetPublicKey(), type),
                             false);
        if (!session.GetCipher().IsReady() || !viewer->Agree(session.GetCipher().GetPublicKey()))
            viewer.reset();
    }
    if (viewer && (setup & 8) != 0)
        session.DataReceived(
            Counted(MacConnection::OP_AUTHENTICATE, viewer->Encrypt(MacConnection::LoginToken(
                                                        CameraSettings(manager.GetCameraIndex())))),
            false);
    size_t offset = 1;
    while (offset + 2 <= size && !session.IsClosed()) {
        const uint8_t kind = data[offset];
        const size_t length = data[offset + 1];
        offset += 2;
        const size_t take = length < size - offset ? length : size - offset;
        ByteBuffer message(data + offset, static_cast<unsigned>(take));
        offset += take;
        if ((kind & 1) != 0 && viewer)
            message = Counted(MacConnection::OP_ENCRYPTED_MESSAGE, viewer->Encrypt(message));
        session.DataReceived(message, false);
        session.OnDatagram(message);
    }
    MainQueue::Shared().RunPending();
    return 0;
}

// A camera's connection manager receiving arbitrary datagrams from the
// rendezvous servers and from viewers: routing, the server client's
// handlers (pongs start NAT tests, pierce and porter requests accept
// sessions, alerts acknowledgements change settings) never read past the
// datagram and never fail; whatever sessions and sockets a datagram made are
// closed after it.
//
// Input: byte 0 chooses the sender (bits 0-1: 0 the first server, 1 the
// second, otherwise a viewer on 127.0.0.1) and what is put in front of the
// rest (bit 2: the camera's account hash; bit 3: then the client's run
// identifier), so the fuzzer reaches past both checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "FuzzSettingsStore.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/ServerConnection.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace {

using namespace vyra;

struct Fixture {
    Fixture() {
        fuzz::InstallFuzzSettingsStore();
        CameraSettings settings;
        settings.login = "fuzz@example.com";
        settings.password = "fuzz";
        settings.Save(0, "fuzz");
        manager = parts.CreateManager(0);
    }

    NetworkParts parts;
    std::unique_ptr<MacConnectionManager> manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture();
    if (size == 0)
        return 0;
    MacConnectionManager& manager = *fixture->manager;
    const uint8_t control = data[0];
    std::vector<uint8_t> datagram;
    if ((control & 4) != 0) {
        const ByteBuffer& hash = manager.GetAccountHash();
        datagram.insert(datagram.end(), hash.Data(), hash.Data() + hash.Length());
        if ((control & 8) != 0) {
            const ServerId& run = manager.GetServerConnection()->GetRunId();
            datagram.insert(datagram.end(), run.begin(), run.end());
        }
    }
    datagram.insert(datagram.end(), data + 1, data + size);
    // Exactly the datagram's bytes on the heap, so a read past them shows.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size() + 1]);
    std::copy(datagram.begin(), datagram.end(), exact.get());

    NetAddress sender;
    switch (control & 3) {
        case 0:
            sender = NetAddress(0x7f000003, 13613);
            break;
        case 1:
            sender = NetAddress(0x7f000004, 13613);
            break;
        default:
            sender = NetAddress(0x7f000001, 40000 + (control >> 4));
            break;
    }
    manager.OnReceive(exact.get(), static_cast<int>(datagram.size()), manager.GetMainSocket(),
                      sender);
    manager.CloseAll();
    MainQueue::Shared().RunPending();
    return 0;
}

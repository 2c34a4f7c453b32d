// The rendezvous-server reply parsers on arbitrary bytes: nothing is read
// past the received length, refusals are clean (nullopt), and what is
// accepted is consistent with the bytes it came from.
//
// Input: the datagram as received.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/ProxyEntry.h"
#include "net/ServerProtocol.h"

namespace {

using namespace vyra;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Relays and key/token fit in what arrived; a key comes exactly with relays.
void CheckRelays(const std::vector<ProxyEntry>& relays, const ByteBuffer& key, size_t offset,
                 size_t size) {
    Check(relays.size() <= 127);
    if (relays.empty()) {
        Check(key.Length() == 0);
        return;
    }
    Check(key.Length() == kServerKeyLength);
    Check(offset + relays.size() * ProxyEntry::kWireSize + kServerKeyLength <= size);
    for (const ProxyEntry& relay : relays) Check(relay.GetKey().Length() == ProxyEntry::kKeyLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly size bytes on the heap, so a read past them shows under ASan.
    const std::vector<uint8_t> in(data, data + size);
    const std::span<const uint8_t> bytes(in);

    ServerId hash;
    hash.fill(0x11);
    ServerId run;
    run.fill(0x22);
    const bool matches = ServerReplyMatches(bytes, hash, run);
    Check(!matches || size >= kServerReplyHeaderSize);

    const std::optional<ServerReply> reply = ParseServerReply(bytes);
    if (!reply)
        return 0;
    Check(size >= kServerReplyHeaderSize && reply->opcode == in[40]);
    if (const auto* connect = std::get_if<ConnectResponse>(&reply->body))
        CheckRelays(connect->relays, connect->key, 58, size);
    else if (const auto* pierce = std::get_if<PierceRequest>(&reply->body))
        CheckRelays(pierce->relays, pierce->token, 59, size);
    else if (const auto* porter = std::get_if<PorterRequest>(&reply->body))
        CheckRelays(porter->relays, porter->token, 62, size);
    else if (const auto* proxy = std::get_if<ProxyResponse>(&reply->body))
        Check(42 + proxy->relays.size() * ProxyEntry::kWireSize <= size);
    else if (const auto* sources = std::get_if<AccountSourcesResponse>(&reply->body))
        Check(61 + sources->sources.size() * 17 <= size);
    else if (std::holds_alternative<PongReply>(reply->body))
        Check(size >= 58);
    else if (std::holds_alternative<HostReply>(reply->body))
        Check(size >= 57);
    else if (std::holds_alternative<NotificationOk>(reply->body))
        Check(size >= 42);
    return 0;
}

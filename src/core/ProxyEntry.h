// One TCP relay as the rendezvous server names it: its address, whether the
// server marks it private, its 20-byte key and when the entry was made. Made
// by the rendezvous-server client, used by the viewer session's relay client.
// A value owned by one thread at a time; not thread-safe.
//
// Wire form, 29 bytes (ProxyEntry::Write / ProxyEntry::Read):
//   0   8  address, NetAddress wire form
//   8   1  private flag: 0 clear, anything else set (written as 0 or 1)
//   9  20  key
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "core/ByteBuffer.h"
#include "core/NetAddress.h"

namespace vyra {

class ProxyEntry {
public:
    static constexpr int kWireSize = 29;
    static constexpr unsigned kKeyLength = 20;

    // Empty address, not private, 20 zero key bytes, made now (wall clock).
    ProxyEntry();
    // key must be 20 bytes; any other length leaves the zero key.
    ProxyEntry(const NetAddress& address, bool isPrivate, const ByteBuffer& key);

    NetAddress GetAddress() const { return m_address; }
    void SetAddress(const NetAddress& address) { m_address = address; }
    bool IsPrivate() const { return m_private; }
    void SetPrivate(bool isPrivate) { m_private = isPrivate; }
    // Always 20 bytes. A secret: never log it.
    const ByteBuffer& GetKey() const { return m_key; }
    // False, key unchanged, unless key is 20 bytes.
    bool SetKey(const ByteBuffer& key);
    timeval GetMade() const { return m_made; }

    // Writes the 29-byte wire form to bytes (room for 29 bytes); returns 29.
    int Write(uint8_t* bytes) const;
    // Reads the 29-byte wire form; returns 29. Fewer than 29 available bytes:
    // returns 0 and leaves the entry empty (empty address, not private, zero
    // key). The made time is kept either way.
    int Read(const uint8_t* bytes, size_t available);

private:
    void Clear();

    NetAddress m_address;
    bool m_private = false;
    ByteBuffer m_key;
    timeval m_made{};
};

}  // namespace vyra

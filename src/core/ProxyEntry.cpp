/*
 * Holds a relay's address, private flag and key and converts them to and from a fixed byte layout.
 * Both constructors start from the zero key and the current time, and SetKey refuses other key
 * lengths, so Write can rely on a full key unless allocation failed.
 */
#include "core/ProxyEntry.h"

#include <cstring>

namespace vyra {

ProxyEntry::ProxyEntry() : m_key(kKeyLength) {
    gettimeofday(&m_made, nullptr);
}

ProxyEntry::ProxyEntry(const NetAddress& address, bool isPrivate, const ByteBuffer& key)
    : ProxyEntry() {
    m_address = address;
    m_private = isPrivate;
    // The result can be ignored: on a wrong length the delegated constructor's zero key simply
    // stays.
    SetKey(key);
}

bool ProxyEntry::SetKey(const ByteBuffer& key) {
    if (key.Length() != kKeyLength)
        return false;
    m_key = key;
    return true;
}

void ProxyEntry::Clear() {
    m_address.Reset();
    m_private = false;
    m_key = ByteBuffer(kKeyLength);
}

int ProxyEntry::Write(uint8_t* bytes) const {
    m_address.Write(bytes);
    bytes[NetAddress::kWireSize] = m_private ? 1 : 0;
    uint8_t* key = bytes + NetAddress::kWireSize + 1;
    if (m_key.Length() == kKeyLength)
        std::memcpy(key, m_key.Data(), kKeyLength);
    else
        std::memset(key, 0, kKeyLength);  // only when the key could not be allocated
    return kWireSize;
}

int ProxyEntry::Read(const uint8_t* bytes, size_t available) {
    if (bytes == nullptr || available < static_cast<size_t>(kWireSize)) {
        Clear();
        return 0;
    }
    m_address.Read(bytes, NetAddress::kWireSize);
    m_private = bytes[NetAddress::kWireSize] != 0;
    m_key.Set(bytes + NetAddress::kWireSize + 1, kKeyLength);
    return kWireSize;
}

}  // namespace vyra

// One entry of a camera list: a camera's Host with its sort-order index and
// whether LAN discovery described it (1) or a rendezvous server (0). The
// account sources a server reports are Sources; LANSource adds what LAN
// discovery announces. A value owned by one thread at a time; not thread-safe.
#pragma once

#include <cstdint>

#include "core/Host.h"

namespace vyra {

class Source {
public:
    // A default Host, sort order 0, LAN flag 0.
    Source();
    // As above with host copied in.
    explicit Source(const Host& host);
    Source(const Source&) = default;
    Source& operator=(const Source&) = default;
    virtual ~Source() = default;

    // Host reset, sort order 0, LAN flag 0.
    virtual void Reset();

    const Host& GetHost() const { return m_host; }
    Host& GetHost() { return m_host; }
    void SetHost(const Host& host) { m_host = host; }
    // The camera's sort-order index as announced to viewers.
    uint8_t GetSortOrder() const { return m_sortOrder; }
    void SetSortOrder(uint8_t sortOrder) { m_sortOrder = sortOrder; }
    bool IsLAN() const { return m_lan != 0; }

protected:
    Host m_host;
    uint8_t m_sortOrder = 0;
    uint8_t m_lan = 0;
};

}  // namespace vyra

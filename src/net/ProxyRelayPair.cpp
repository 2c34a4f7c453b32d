#include "net/ProxyRelayPair.h"

#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "net/FrameHeader5.h"

namespace vyra {

ProxyRelayPair::ProxyRelayPair(ListeningSocket* owner, std::unique_ptr<ProxySocket> first,
                               std::unique_ptr<ProxySocket> second, Clock& clock)
    : m_owner(owner),
      m_first(std::move(first)),
      m_second(std::move(second)),
      m_clock(clock),
      m_formedAt(clock.Monotonic()) {
    for (ProxySocket* leg : {m_first.get(), m_second.get()}) {
        if (leg == nullptr)
            continue;
        leg->SetPair(this);
        leg->Send(FrameHeader5(FRAME_PROXY_CONNECTED, 0).ToByteBuffer());
    }
}

ProxyRelayPair::~ProxyRelayPair() {
    Close();
}

int ProxyRelayPair::Tick() {
    if (!TurnDeadline::WholeSecondsReached(m_clock.Monotonic(), m_formedAt, kLifetimeSeconds + 1))
        return 0;
    const bool wasOpen = IsOpen();
    Close();
    return wasOpen ? 1 : 0;
}

bool ProxyRelayPair::IsOpen() const {
    return m_first && m_second && m_first->IsValid() && m_second->IsValid();
}

void ProxyRelayPair::Close() {
    for (ProxySocket* leg : {m_first.get(), m_second.get()}) {
        if (leg != nullptr && leg->IsValid())
            leg->Close();
    }
}

// A socket that is neither leg gets null, so its frames go nowhere.
ProxySocket* ProxyRelayPair::OtherThan(const ProxySocket* from) const {
    if (from == m_first.get())
        return m_second.get();
    if (from == m_second.get())
        return m_first.get();
    return nullptr;
}

void ProxyRelayPair::ForwardMessage(ByteBuffer frame, const ProxySocket* from) {
    if (ProxySocket* other = OtherThan(from); other != nullptr && other->IsValid())
        other->Send(std::move(frame));
}

void ProxyRelayPair::ForwardDatagrams(ByteBuffer frame, const ProxySocket* from) {
    if (ProxySocket* other = OtherThan(from); other != nullptr && other->IsValid())
        other->SendOob(std::move(frame));
}

}  // namespace vyra

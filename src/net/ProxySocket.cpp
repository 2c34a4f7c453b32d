/*
 * Reads frames from one accepted relay connection: the hello's key is checked and its token given
 * to the listener, and after pairing the frames are rebuilt and passed to the pair. The header
 * decides whether a body is read, and the complete body then triggers the action.
 */
#include "net/ProxySocket.h"

#include "core/Log.h"
#include "net/FrameHeader5.h"
#include "net/ListeningSocket.h"
#include "net/ProxyRelayPair.h"

namespace vyra {

ProxySocket::ProxySocket(ListeningSocket* listener, Clock& clock)
    : TSocket(clock), m_clock(clock), m_listener(listener) {
    SetRateLimit(kRateLimit);
}

void ProxySocket::Attach(int descriptor, const sockaddr_in& peer) {
    TSocket::Attach(descriptor, peer);
    m_acceptedAt = m_clock.Monotonic();
    m_pair = nullptr;
}

void ProxySocket::OnFrameHeader() {
    const FrameHeader5& header = GetCurrentHeader();
    switch (header.GetType()) {
        case FRAME_PROXY_HELLO:
        case FRAME_MESSAGE:
        case FRAME_DATAGRAMS:
            ReadBody(header.GetValue());
            break;
        default:
            break;
    }
}

void ProxySocket::OnFrameBody() {
    const FrameHeader5 header = GetCurrentHeader();
    ByteBuffer& body = GetReadBuffer();
    if (header.GetType() == FRAME_PROXY_HELLO) {
        OnHello(body);
        return;
    }
    if (m_pair == nullptr)
        return;
    // The body arrives without its header, so the header is put in front again and the other leg
    // sends a complete frame.
    ByteBuffer frame = header.ToByteBuffer();
    frame.Append(body);
    if (header.GetType() == FRAME_MESSAGE)
        m_pair->ForwardMessage(std::move(frame), this);
    else if (header.GetType() == FRAME_DATAGRAMS)
        m_pair->ForwardDatagrams(std::move(frame), this);
}

void ProxySocket::OnHello(const ByteBuffer& body) {
    // One token per connection: later hellos change nothing.
    if (m_pair != nullptr || m_token.Length() > 0)
        return;
    const uint32_t keyLength = FrameHeader5::kRelayKeyLength;
    // The length is tested before the key is cut out, so a hello shorter than 20 bytes is refused
    // like one with a wrong key.
    const bool keyOk = m_listener != nullptr && body.Length() >= keyLength &&
                       m_listener->CheckProxyKey(ByteBuffer(body.Data(), keyLength));
    if (!keyOk) {
        LogMessage("Received invalid proxy key, closing socket", 5);
        Close();
        return;
    }
    // The connection stays open and m_token stays empty, so a later hello can still bring a token.
    if (body.Length() == keyLength)
        return;  // no token: nothing to pair by
    m_token = ByteBuffer(body.Data() + keyLength, body.Length() - keyLength);
    m_listener->OnProxyToken(this);
}

}  // namespace vyra

#include "net/ClientProxySocket.h"

#include <chrono>
#include <string>
#include <utility>

#include "core/Log.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "net/FrameHeader5.h"

namespace vyra {

namespace {

// One frame: its header, then the body parts in order.
ByteBuffer EncodeFrame(uint8_t type, const ByteBuffer& first, const ByteBuffer& second) {
    ByteBuffer frame = FrameHeader5(type, first.Length() + second.Length()).ToByteBuffer();
    frame.Append(first);
    frame.Append(second);
    return frame;
}

}  // namespace

ClientProxySocket::ClientProxySocket(Clock& clock) : TSocket(clock), m_clock(clock) {}

void ClientProxySocket::Connect(const ProxyEntry& relay, const ByteBuffer& token) {
    m_relay = relay;
    m_token = token;
    TSocket::Connect(relay.GetAddress());
}

void ClientProxySocket::SendMessage(const ByteBuffer& message) {
    Send(EncodeFrame(FRAME_MESSAGE, message, ByteBuffer()));
}

void ClientProxySocket::SendDatagram(const ByteBuffer& datagram) {
    SendOob(EncodeFrame(FRAME_DATAGRAMS, datagram, ByteBuffer()));
}

void ClientProxySocket::CloseLater() {
    m_closeAfter = m_clock.Monotonic();
}

void ClientProxySocket::Reset() {
    TSocket::Reset();
    LogTrace("Proxy Socket Reset");
    m_closeAfter.reset();
    m_connected = false;
}

void ClientProxySocket::Attach(int descriptor, const sockaddr_in& peer) {
    TSocket::Attach(descriptor, peer);
    m_owner = nullptr;
}

int ClientProxySocket::Process() {
    const int result = TSocket::Process();
    if (m_closeAfter.has_value() &&
        TurnDeadline::WholeSecondsReached(m_clock.Monotonic(), *m_closeAfter, kCloseLaterSeconds)) {
        LogMessage("ClientProxySocket closed after 5 seconds", 5);
        Close();
        return -1;
    }
    return result;
}

void ClientProxySocket::OnClose(int reason) {
    // With UDP up, or the relay already on its way out, the session has
    // another path and must not end with the relay.
    if (m_connected && !m_udpConnected && !m_closeAfter.has_value() && m_owner != nullptr)
        m_owner->OnClosing(reason);
    TSocket::OnClose(reason);
}

void ClientProxySocket::OnConnect(int error) {
    LogMessageFormat(5, "ProxySocket::OnConnect(%d)", error);
    if (error != 0) {
        Close();
        return;
    }
    SendHello();
}

void ClientProxySocket::SendHello() {
    Send(EncodeFrame(FRAME_PROXY_HELLO, m_relay.GetKey(), m_token));
    LogMessageFormat(4, "Sending proxy hello to %s", m_relay.GetAddress().ToString().c_str());
}

void ClientProxySocket::OnFrameHeader() {
    const FrameHeader5& header = GetCurrentHeader();
    switch (header.GetType()) {
        case FRAME_PROXY_CONNECTED:
            // A repeated pairing report changes nothing.
            if (m_connected)
                return;
            LogTrace("Proxy Socket Connected");
            m_connected = true;
            if (m_owner != nullptr)
                m_owner->OnAccept(true);
            return;
        case FRAME_MESSAGE:
        case FRAME_DATAGRAMS:
            // An empty body carries nothing for the session.
            if (header.GetValue() > 0)
                ReadBody(header.GetValue());
            return;
        default:
            // Any other frame that has a body (only a hello can, within its
            // cap) is read and dropped, so the next header is found.
            if (header.GetValue() > 0)
                ReadBody(header.GetValue());
            return;
    }
}

void ClientProxySocket::OnFrameBody() {
    const uint8_t type = GetCurrentHeader().GetType();
    // Our own copy: the owner may close this socket from the callback, which
    // frees the read buffer.
    const ByteBuffer body = std::move(GetReadBuffer());
    if (m_owner == nullptr)
        return;
    if (type == FRAME_MESSAGE)
        m_owner->OnMessage(body);
    else if (type == FRAME_DATAGRAMS)
        m_owner->OnDatagram(body);
}

}  // namespace vyra

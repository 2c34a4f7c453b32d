#include "net/ClientConnection.h"

namespace vyra {

void ClientConnection::Accept(const Host& viewer, const std::vector<ProxyEntry>&,
                              const ByteBuffer&) {
    SetRemoteHost(viewer);
}

bool ClientConnection::OnReceive(const Host&, const uint8_t*, int, USocket*) {
    return false;
}

void ClientConnection::Close() {
    MarkClosed();
}

}  // namespace vyra

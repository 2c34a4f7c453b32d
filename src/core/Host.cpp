#include "core/Host.h"

#include "core/Log.h"

namespace vyra {

namespace {

void LogChange(const char* what, const NetAddress& from, const NetAddress& to) {
    const std::string text =
        std::string(what) + " has changed: " + from.ToString() + " -> " + to.ToString();
    LogMessage(text.c_str(), 4);
}

}  // namespace

Host::Host() = default;

// One resolution serves both addresses.
Host::Host(const char* host, int port) : m_public(host, port), m_private(m_public) {}

Host::Host(int npatType, NetAddress address)
    : m_public(address), m_private(address), m_npatType(npatType) {}

Host::Host(int npatType, NetAddress publicAddress, NetAddress privateAddress)
    : m_public(publicAddress), m_private(privateAddress), m_npatType(npatType) {}

void Host::Reset() {
    m_public.Reset();
    m_private.Reset();
    m_internal = 0;
    m_npatType = 0;
}

void Host::SetInternal(const Host& local) {
    m_internal = m_public.GetIPv4() == local.m_public.GetIPv4() ? 1 : 0;
    LogMessage(m_internal != 0 ? "HOST IS INTERNAL" : "HOST IS NOT INTERNAL", 0);
}

bool Host::HasRemappedPort() const {
    return m_npatType == kNpatUnknown && m_public.GetPort() != m_private.GetPort();
}

Host::MatchOutcome Host::Compare(const Host& other) const {
    if (m_private.Equals(other.m_private)) {
        if (m_internal != 0 || m_public.Equals(other.m_public))
            return {true, Change::kNone};
        const uint32_t ip = m_public.GetIPv4();
        const uint32_t otherIp = other.m_public.GetIPv4();
        if (ip == otherIp)
            return {true, Change::kPublicPort};
        // Same /16: the party's public address moved within its provider's
        // network.
        if ((ip ^ otherIp) < 0x10000u)
            return {true, Change::kPublicAddress};
        return {};
    }
    if (m_public.Equals(other.m_public) && m_private.GetPort() == other.m_private.GetPort())
        return {true, Change::kPrivateAddress};
    return {};
}

bool Host::Matches(const Host& other, bool checkOnly) {
    const MatchOutcome outcome = Compare(other);
    if (checkOnly)
        return outcome.matches;
    switch (outcome.change) {
        case Change::kNone:
            break;
        case Change::kPublicPort:
            LogChange("Host External Port", m_public, other.m_public);
            m_public = other.m_public;
            break;
        case Change::kPublicAddress:
            LogChange("Host External IP:Port", m_public, other.m_public);
            m_public = other.m_public;
            break;
        case Change::kPrivateAddress:
            LogChange("Host Internal IP", m_private, other.m_private);
            m_private = other.m_private;
            break;
    }
    return outcome.matches;
}

bool Host::IsEmpty() const {
    return Compare(Host()).matches;
}

std::string Host::ToString() const {
    return m_public.ToString() + "/" + m_private.ToString();
}

int Host::Write(uint8_t* out) const {
    m_public.Write(out);
    m_private.Write(out + NetAddress::kWireSize);
    return kWireSize;
}

int Host::Read(const uint8_t* in, size_t available) {
    if (in == nullptr || available < static_cast<size_t>(kWireSize)) {
        m_public.Reset();
        m_private.Reset();
        return 0;
    }
    m_public.Read(in, NetAddress::kWireSize);
    m_private.Read(in + NetAddress::kWireSize, NetAddress::kWireSize);
    return kWireSize;
}

bool Host::Less(const Host& other) const {
    if (m_public.Less(other.m_public))
        return true;
    if (other.m_public.Less(m_public))
        return false;
    return m_private.Less(other.m_private);
}

}  // namespace vyra

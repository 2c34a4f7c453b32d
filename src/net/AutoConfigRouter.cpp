#include "net/AutoConfigRouter.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/CameraStatusBridge.h"
#include "core/Log.h"
#include "media/CameraStatusTable.h"

namespace vyra {

namespace {

constexpr const char* kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kMappingDescription = "VyraSource Pro";
constexpr int kUpnpConflict = 718;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A result longer than 255 characters is cut: vsnprintf still terminates the buffer and returns
// the full length, so a negative return, an encoding error, is what gives an empty string.
std::string Format(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0)
        return {};
    return std::string(text);
}

// Results of UPNP_GetValidIGD, numbered the same whatever the API.
enum class IgdResult { kNone, kConnected, kNotConnected, kNotIgd, kOther };

// Folds the library's codes into IgdResult so that the caller is free of the API version. The same
// number differs between the branches: 2 is a connected gateway with a private outside address
// from API 18 on, but a gateway that is not connected before it.
IgdResult FindIgd(UPNPDev* devices, UPNPUrls* urls, IGDdatas* data, char* lanAddress,
                  int lanAddressLength) {
#if MINIUPNPC_API_VERSION >= 18
    // 18 splits "connected" by the kind of outside address and shifts the
    // rest up by one; a private outside address still counts as connected
    // here, the double-NAT check below reads it.
    char wanAddress[64] = {};
    const int result = UPNP_GetValidIGD(devices, urls, data, lanAddress, lanAddressLength,
                                        wanAddress, sizeof wanAddress);
    switch (result) {
        case 0:
            return IgdResult::kNone;
        case 1:
        case 2:
            return IgdResult::kConnected;
        case 3:
            return IgdResult::kNotConnected;
        case 4:
            return IgdResult::kNotIgd;
        default:
            return IgdResult::kOther;
    }
#else
    const int result = UPNP_GetValidIGD(devices, urls, data, lanAddress, lanAddressLength);
    switch (result) {
        case 0:
            return IgdResult::kNone;
        case 1:
            return IgdResult::kConnected;
        case 2:
            return IgdResult::kNotConnected;
        case 3:
            return IgdResult::kNotIgd;
        default:
            return IgdResult::kOther;
    }
#endif
}

// Waits for the answer to the request just sent and reads it; the library's
// code (0 with response filled, or below 0), or nullopt on the time-out.
std::optional<int> AwaitNatPmp(natpmp_t& natpmp, natpmpresp_t& response, Clock& clock) {
    const Clock::MonoTime sent = clock.Monotonic();
    for (;;) {
        pollfd socket{natpmp.s, POLLIN | POLLPRI, 0};
        ::poll(&socket, 1, 1);
        const int code = readnatpmpresponseorretry(&natpmp, &response);
        if (code != NATPMP_TRYAGAIN)
            return code;
        if (clock.Monotonic() - sent >= std::chrono::milliseconds(AutoConfigRouter::kNatPmpWaitMs))
            return std::nullopt;
    }
}

}  // namespace

AutoConfigRouter::AutoConfigRouter(Clock& clock, int discoveryDelayMs) : m_clock(clock) {
    int error = 0;
    // With no device found the list stays null; UPNP_GetValidIGD answers that with 0, so the UPnP
    // step ends as kNone and NAT-PMP follows.
    m_devices = upnpDiscover(discoveryDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
}

AutoConfigRouter::~AutoConfigRouter() {
    if (m_devices != nullptr)
        freeUPNPDevlist(m_devices);
}

int AutoConfigRouter::AddPortRoute(int port, bool tcp) {
    LogMessageFormat(4, "AutoConfigRouter::AddPortRoute(%d) ...", port);
    int result = AddUPnPPortMapping(port, tcp);
    // A plain failure moves on to NAT-PMP, while a double NAT (2) or a conflict (3) is returned as
    // it is. When both steps fail the result becomes kNoRouter, so kStepFailed (1) never leaves
    // this method.
    if (result == kStepFailed) {
        const int natpmp = AddNATPMPPortMapping(port, tcp);
        result = natpmp == kStepFailed ? kNoRouter : natpmp;
    }
    // Posted after both steps, so a reader of the status finds the final text, including what
    // NAT-PMP appended.
    if (tcp)
        CameraStatusBridge::PostPublicProxyStatus();
    else
        CameraStatusBridge::PostAutoConfigRouterComplete();
    return result;
}

int AutoConfigRouter::AddUPnPPortMapping(int port, bool tcp) {
    // Zeroed so that FreeUPNPUrls at the end can run on every path, also when no gateway was found
    // and no URL was filled in.
    UPNPUrls urls{};
    IGDdatas data{};
    // Holds the longest dotted IPv4 address, 15 characters, and its terminator. The library writes
    // this machine's own address here, which becomes the target of the mapping.
    char lanAddress[16] = {};
    const IgdResult igd = FindIgd(m_devices, &urls, &data, lanAddress, sizeof lanAddress);
    int result = kStepFailed;
    switch (igd) {
        case IgdResult::kNone:
            LogMessage("UPNP_GetValidIGD() - NO IGD found", 4);
            // The text ends in a separator because NAT-PMP may append to it: when that times out
            // as well, the status reads "Error : UPnP 0 : NAT-PMP TIMEOUT".
            SetStatus(tcp, "Error : UPnP 0 : ");
            break;
        case IgdResult::kNotConnected:
            LogMessage(
                "UPNP_GetValidIGD() - A valid IGD has been found but it reported as not connected",
                4);
            SetStatus(tcp, "Error : UPnP 2 : ");
            break;
        case IgdResult::kNotIgd:
            LogMessage(
                "UPNP_GetValidIGD() - an UPnP device has been found but was not recognized as an "
                "IGD",
                4);
            SetStatus(tcp, "Error : UPnP 3 : ");
            break;
        case IgdResult::kOther:
            break;
        case IgdResult::kConnected: {
            LogMessage("UPNP_GetValidIGD() - A valid connected IGD has been found", 4);
            char outside[40] = {};
            const int error = UPNP_GetExternalIPAddress(urls.controlURL, kServiceType, outside);
            // Stays empty when the query fails. IsPrivateAddress is false for an empty text, so
            // the mapping is still tried without knowing the outside address.
            std::string outsideText;
            if (error == UPNPCOMMAND_SUCCESS) {
                outsideText = PlainText(outside);
                LogMessageFormat(4, "UPNP_GetExternalIPAddress() - %s", outsideText.c_str());
            } else {
                LogMessageFormat(4, "UPNP_GetExternalIPAddress() Error %d", error);
            }
            // A private outside address means that this router itself sits behind another NAT. A
            // mapping on it alone would not be reachable from the internet, so none is requested.
            if (IsPrivateAddress(outsideText.c_str())) {
                const std::string text = Format("UPnP Dual NAT ext_ip: %s", outsideText.c_str());
                LogMessage(text.c_str(), 4);
                SetStatus(tcp, text);
                result = kStepDoubleNat;
                break;
            }
            const std::string portText = std::to_string(port);
            // The null remote host admits any sender, and lease "0" asks for a mapping without
            // expiry, unlike the one-hour mapping of NAT-PMP.
            const int added = UPNP_AddPortMapping(urls.controlURL, kServiceType, portText.c_str(),
                                                  portText.c_str(), lanAddress, kMappingDescription,
                                                  tcp ? "TCP" : "UDP", nullptr, "0");
            if (added == UPNPCOMMAND_SUCCESS) {
                const std::string text =
                    Format("UPnP Success %s -> %s", portText.c_str(), portText.c_str());
                LogMessage(text.c_str(), 4);
                SetStatus(tcp, text);
                result = kStepMapped;
                break;
            }
            std::string text = Format("UPNP_AddPortMapping() Error %d ", added);
            if (const char* meaning = strupnperror(added); meaning != nullptr)
                text += " - " + PlainText(meaning);
            LogMessage(text.c_str(), 4);
            SetStatus(tcp, text);
            // A conflict is kept apart from a failure: it tells the caller that this port is
            // taken, and AddPortRoute then skips NAT-PMP.
            result = added == kUpnpConflict ? kStepConflict : kStepFailed;
            break;
        }
    }
    FreeUPNPUrls(&urls);
    return result;
}

int AutoConfigRouter::AddNATPMPPortMapping(int port, bool tcp) {
    const int protocol = tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP;
    int result = kStepFailed;
    natpmp_t natpmp{};
    natpmpresp_t response{};

    auto fail = [&](const std::string& text) {
        LogMessage(text.c_str(), 4);
        AppendStatus(tcp, text);
    };
    auto timedOut = [&] { fail("NAT-PMP TIMEOUT"); };
    // One request and its answer, its failures told as step sendStep (the
    // request) or sendStep + 1 (the answer); false on failure.
    auto exchange = [&](const auto& send, int sendStep, bool withTryNumber) {
        const int sent = send();
        if (sent < 0) {
            fail(Format("NAT-PMP %d,%d,%d", sendStep, sent, errno));
            return false;
        }
        const std::optional<int> answer = AwaitNatPmp(natpmp, response, m_clock);
        if (!answer) {
            timedOut();
            return false;
        }
        if (*answer < 0) {
            fail(withTryNumber ? Format("NAT-PMP %d,%d,%d,%d", sendStep + 1, *answer, errno,
                                        natpmp.try_number)
                               : Format("NAT-PMP %d,%d,%d", sendStep + 1, *answer, errno));
            return false;
        }
        return true;
    };
    auto mapping = [&](int lifetime) {
        return [&natpmp, protocol, port, lifetime] {
            return sendnewportmappingrequest(&natpmp, protocol, static_cast<uint16_t>(port),
                                             static_cast<uint16_t>(port),
                                             static_cast<uint32_t>(lifetime));
        };
    };

    // The zeros let the library find the gateway itself. This is step 1 in the failure texts; the
    // address request and its answer are 2 and 3, the probe 4 and 5, the long mapping 6 and 7.
    int code = initnatpmp(&natpmp, 0, 0);
    if (code < 0) {
        fail(Format("NAT-PMP 1,%d,%d", code, errno));
        return kStepFailed;
    }
    // Runs once: each break leaves through closenatpmp, which releases the socket.
    do {
        if (!exchange([&natpmp] { return sendpublicaddressrequest(&natpmp); }, 2, false))
            break;
        char outside[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &response.pnu.publicaddress.addr, outside, sizeof outside);
        LogMessageFormat(4, "NAT-PMP Ext IP: %s", outside);
        if (IsPrivateAddress(outside)) {
            const std::string text = Format("NAT-PMP Dual NAT ext_ip: %s", outside);
            LogMessage(text.c_str(), 4);
            SetStatus(tcp, text);
            result = kStepDoubleNat;
            break;
        }

        // Asks for a 5-second mapping first. If the router hands out another outside port, say
        // 5001 for 5000, the call ends as a conflict and the unwanted mapping soon lapses by
        // itself instead of standing for an hour.
        if (!exchange(mapping(kNatPmpProbeLifetime), 4, true))
            break;
        int outsidePort = response.pnu.newportmapping.mappedpublicport;
        int insidePort = response.pnu.newportmapping.privateport;
        SetStatus(tcp, Format("NAT-PMP short %d -> %d", outsidePort, insidePort));
        if (outsidePort != insidePort) {
            result = kStepConflict;
            break;
        }

        // The same request with a lifetime of 3600 s prolongs the probe's mapping. Its answer
        // overwrites the shared response, so both ports are read and compared anew.
        if (!exchange(mapping(kNatPmpLifetime), 6, false))
            break;
        outsidePort = response.pnu.newportmapping.mappedpublicport;
        insidePort = response.pnu.newportmapping.privateport;
        SetStatus(tcp, Format("NAT-PMP Success %d -> %d", outsidePort, insidePort));
        result = outsidePort == insidePort ? kStepMapped : kStepConflict;
    } while (false);
    closenatpmp(&natpmp);
    return result;
}

bool AutoConfigRouter::IsPrivateAddress(const char* dotted) {
    if (dotted == nullptr)
        return false;
    if (std::strncmp(dotted, "192.168.", 8) == 0 || std::strncmp(dotted, "10.", 3) == 0)
        return true;
    int second = 0;
    if (std::sscanf(dotted, "172.%d.", &second) == 1)
        return second >= 16 && second <= 31;
    return false;
}

std::string AutoConfigRouter::PlainText(const char* text) {
    std::string plain;
    if (text == nullptr)
        return plain;
    for (size_t i = 0; text[i] != '\0' && plain.size() < kMaxRouterText; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Control characters and bytes from 0x7f up become one '?' each, so router text cannot
        // bring line breaks into the log or the status.
        plain.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
    }
    return plain;
}

void AutoConfigRouter::SetStatus(bool tcp, const std::string& text) {
    if (tcp)
        CameraStatusTable::SetPublicProxyStatus(text);
    else
        CameraStatusTable::SetRouterStatus(text);
}

void AutoConfigRouter::AppendStatus(bool tcp, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(CameraStatusBridge::Mutex());
    if (tcp)
        CameraStatusTable::SetPublicProxyStatus(CameraStatusTable::GetPublicProxyStatus() + text);
    else
        CameraStatusTable::SetRouterStatus(CameraStatusTable::GetRouterStatus() + text);
}

}  // namespace vyra

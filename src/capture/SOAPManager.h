// The ONVIF client of one RTSP camera: discovers the camera's service
// addresses (GetServices), its first media profile (GetProfiles) and asks for
// its PTZ configurations (GetConfigurations), then turns each pan/tilt
// command into one RelativeMove request. Requests run on an HttpClient of its
// own, which answers the camera's Basic or Digest challenge once per request.
// There are no retries; every failure is one system-log line, and neither
// credentials nor bodies are logged. Only http and https service addresses
// are followed.
// All methods, and every completion, run on the main queue's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "capture/OnvifService.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"

namespace vyra {

class SOAPManager {
public:
    // Largest response body read from a camera.
    static constexpr size_t kMaxResponseBytes = size_t{1} << 20;

    // baseUrl: "http://host:port". Requests run on an HttpClient owned by
    // the manager; completions run on queue's thread (the main thread).
    SOAPManager(std::string baseUrl, std::string user, std::string password,
                MainQueue& queue = MainQueue::Shared());
    // Completions not yet run never run.
    ~SOAPManager();
    SOAPManager(const SOAPManager&) = delete;
    SOAPManager& operator=(const SOAPManager&) = delete;

    // GetServices, then GetProfiles, then GetConfigurations.
    void Connect();
    // 0 up, 1 down, 2 left, 3 right; one RelativeMove, dropped before the
    // PTZ service is known.
    void PanTilt(int direction);

    const std::vector<OnvifService>& Services() const { return m_services; }
    const std::string& MediaProfileToken() const { return m_mediaProfileToken; }
    // The address of the first service of that namespace.
    std::optional<std::string> ServiceURLForNamespace(const std::string& nameSpace) const;

private:
    // Why a reply counts as failed (transport error, status outside
    // 200..299, a content type other than "application/soap+xml"); nullopt
    // when it is usable.
    static std::optional<std::string> FailureOf(const HttpClient::Response& response);

    void GetServices();
    void GetProfiles();
    void GetConfigurations();
    // Posts the document to url with its SOAP action; operation names the
    // step in log lines. False (and one log line) when url is not http(s).
    bool Send(const std::string& url, const char* operation, std::string document,
              const std::string& action, HttpClient::Completion completion);

    const std::string m_baseUrl;
    const std::string m_user;
    const std::string m_password;
    std::vector<OnvifService> m_services;
    std::string m_mediaProfileToken;
    // Last, so it goes first: its destruction drops pending completions,
    // which refer to this manager.
    HttpClient m_http;
};

}  // namespace vyra

#include "capture/SOAPManager.h"

#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <utility>

#include "capture/OnvifDocument.h"
#include "platform/SystemLog.h"

namespace vyra {

namespace {

HttpClient::Options ClientOptions() {
    HttpClient::Options options;
    options.maxBodyBytes = SOAPManager::kMaxResponseBytes;
    return options;
}

bool HasPrefix(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Only http and https addresses are followed; the HTTP client refuses other
// protocols as well.
bool IsHttpAddress(const std::string& url) {
    return HasPrefix(url, "http://") || HasPrefix(url, "https://");
}

// A text from the camera, made safe for one log line.
std::string LogSafe(const std::string& text) {
    constexpr size_t kMaxLogged = 200;
    std::string out = text.substr(0, kMaxLogged);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return out;
}

void Log(int priority, const std::string& text) {
    SystemLog::Write(priority, text);
}

}  // namespace

SOAPManager::SOAPManager(std::string baseUrl, std::string user, std::string password,
                         MainQueue& queue)
    : m_baseUrl(std::move(baseUrl)),
      m_user(std::move(user)),
      m_password(std::move(password)),
      m_http(queue, ClientOptions()) {}

SOAPManager::~SOAPManager() = default;

std::optional<std::string> SOAPManager::FailureOf(const HttpClient::Response& response) {
    if (response.failed)
        return response.errorDescription.empty() ? std::string("Request failed.")
                                                 : response.errorDescription;
    if (response.status < 200 || response.status > 299)
        return "Request failed with status " + std::to_string(response.status) + ".";
    const std::vector<std::string> types = response.HeaderValues("Content-Type");
    std::string type = types.empty() ? std::string() : types.back();
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    type = first == std::string::npos
               ? std::string()
               : type.substr(first, type.find_last_not_of(" \t") - first + 1);
    if (strcasecmp(type.c_str(), "application/soap+xml") != 0)
        return std::string("Request failed: unacceptable content type.");
    return std::nullopt;
}

std::optional<std::string> SOAPManager::ServiceURLForNamespace(const std::string& nameSpace) const {
    for (const OnvifService& service : m_services) {
        if (service.NameSpace() == nameSpace)
            return service.Address();
    }
    return std::nullopt;
}

void SOAPManager::Connect() {
    GetServices();
}

bool SOAPManager::Send(const std::string& url, const char* operation, std::string document,
                       const std::string& action, HttpClient::Completion completion) {
    if (!IsHttpAddress(url)) {
        // The address may carry credentials; it is not logged.
        Log(LOG_ERR, std::string(operation) + " Error: Unsupported service address");
        return false;
    }
    HttpClient::Request request;
    request.method = "POST";
    request.url = url;
    request.body = std::move(document);
    request.headers = {{"Content-Type", "text/xml; charset=utf-8; action=\"" + action + "\""}};
    request.user = m_user;
    request.password = m_password;
    m_http.Start(std::move(request), std::move(completion));
    return true;
}

void SOAPManager::GetServices() {
    Send(HttpClient::Resolve(m_baseUrl, "onvif/device_service"), "GetServices",
         OnvifDocument::GetServicesRequest(),
         OnvifDocument::Action(OnvifDocument::kDeviceNamespace, "GetServices"),
         [this](HttpClient::Response response) {
             if (auto failure = FailureOf(response)) {
                 Log(LOG_ERR, "GetServices Error: " + *failure);
                 return;
             }
             auto services = OnvifDocument::ParseServices(response.body);
             if (!services) {
                 Log(LOG_ERR, "GetServices Error: Invalid GetServicesResponse");
                 return;
             }
             m_services = std::move(*services);
             GetProfiles();
         });
}

void SOAPManager::GetProfiles() {
    const auto url = ServiceURLForNamespace(OnvifDocument::kMediaNamespace);
    if (!url)
        return;
    Send(*url, "GetProfiles", OnvifDocument::GetProfilesRequest(),
         OnvifDocument::Action(OnvifDocument::kMediaNamespace, "GetProfiles"),
         [this](HttpClient::Response response) {
             if (auto failure = FailureOf(response)) {
                 Log(LOG_ERR, "GetProfiles Error: " + *failure);
                 return;
             }
             if (auto token = OnvifDocument::ParseFirstProfileToken(response.body))
                 m_mediaProfileToken = std::move(*token);
             Log(LOG_INFO, "Set media profile token: " + LogSafe(m_mediaProfileToken));
             GetConfigurations();
         });
}

void SOAPManager::GetConfigurations() {
    const auto url = ServiceURLForNamespace(OnvifDocument::kPtzNamespace);
    if (!url)
        return;
    Send(*url, "GetConfigurations", OnvifDocument::GetConfigurationsRequest(),
         OnvifDocument::Action(OnvifDocument::kPtzNamespace, "GetConfigurations"),
         [](HttpClient::Response response) {
             if (auto failure = FailureOf(response))
                 Log(LOG_ERR, "GetConfigurations Error: " + *failure);
         });
}

void SOAPManager::PanTilt(int direction) {
    const auto url = ServiceURLForNamespace(OnvifDocument::kPtzNamespace);
    if (!url)
        return;
    // Without a learned profile the move still goes out, with an empty token.
    Send(*url, "RelativeMove", OnvifDocument::RelativeMoveRequest(direction, m_mediaProfileToken),
         OnvifDocument::Action(OnvifDocument::kPtzNamespace, "RelativeMove"),
         [](HttpClient::Response response) {
             if (auto failure = FailureOf(response)) {
                 Log(LOG_ERR, "RelativeMove Error: " + *failure);
                 return;
             }
             if (!OnvifDocument::HasRelativeMoveResponse(response.body))
                 Log(LOG_ERR, "RelativeMove Error: Invalid RelativeMoveResponse");
         });
}

}  // namespace vyra

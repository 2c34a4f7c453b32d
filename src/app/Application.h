// The front door: builds every service of the program once, in order (main
// queue, settings store, one HTTP client, the cloud and watch-alert
// uploaders, the capture device catalogue, the network parts, the capture
// kinds, the session orchestrator), plugs the two upload sinks into the
// frame hub and the recorders, and tears everything down in reverse order.
// Every dependency can be passed in (tests and the test node pass their
// own); what is not passed is the standard one. Shared instances named by
// the system (`VyraSourceManager::SharedManager`, the cloud managers'
// `sharedManager`) are the ones the current Application built.
//
// One Application at a time. Threads: built, used and destroyed on the main
// thread (the thread that runs its main queue).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/CaptureSourceFactory.h"
#include "platform/HttpClient.h"

namespace vyra {

class CaptureDeviceCatalog;
class Clock;
class CloudUploadManager;
class MainQueue;
class NetworkParts;
class UserDefaults;
class VyraSourceManager;
class WebAPIManager;

class Application {
public:
    struct Dependencies {
        MainQueue* mainQueue = nullptr;        // else MainQueue::Shared()
        UserDefaults* settingsStore = nullptr;  // else the standard user defaults
        const Clock* captureClock = nullptr;    // else Clock::System()
        std::shared_ptr<NetworkParts> networkParts;  // else the standard parts
        const CaptureDeviceCatalog* catalog = nullptr;  // else the system's devices
        HttpClient::Options httpOptions;
        // Else the build settings (overridable by environment).
        std::optional<std::string> cloudBaseUrl;
        std::optional<std::string> watchAlertBaseUrl;
    };

    // Every service the standard one.
    Application();
    explicit Application(Dependencies dependencies);
    // Stops the sources, waits for their network threads, then takes every
    // service down in reverse order.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The Application that exists now; calling it when there is none is a
    // programming error (the process aborts with a message).
    static Application& Current();
    static bool Exists();

    MainQueue& GetMainQueue() const { return m_mainQueue; }
    UserDefaults& Settings() const { return m_settings; }
    HttpClient& Http() const { return *m_http; }
    CloudUploadManager& Cloud() const { return *m_cloud; }
    WebAPIManager& WatchAlerts() const { return *m_watchAlerts; }
    const CaptureDeviceCatalog& Catalog() const { return m_catalog; }
    const std::shared_ptr<NetworkParts>& Network() const { return m_networkParts; }
    // Further capture kinds are registered here before the first Start.
    CaptureSourceFactory& CaptureKinds() { return m_captureKinds; }
    VyraSourceManager& Sources() const { return *m_sources; }

private:
    MainQueue& m_mainQueue;
    UserDefaults& m_settings;
    const Clock& m_captureClock;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<CloudUploadManager> m_cloud;
    std::unique_ptr<WebAPIManager> m_watchAlerts;
    const CaptureDeviceCatalog& m_catalog;
    std::shared_ptr<NetworkParts> m_networkParts;
    CaptureSourceFactory m_captureKinds;
    std::unique_ptr<VyraSourceManager> m_sources;
};

}  // namespace vyra

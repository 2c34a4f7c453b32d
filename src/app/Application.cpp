/*
 * Builds the process's one set of long-lived services, publishes them through global pointers and
 * takes them down again in a fixed order. Each dependency the caller leaves out falls back to a
 * shared, system or configured default. The constructor publishes the sinks before it creates the
 * source manager, and the destructor destroys that manager before it withdraws them. Current() and
 * Exists() go through the installed-instance slot.
 */
#include "app/Application.h"

#include <cstdio>
#include <cstdlib>

#include "app/VyraSourceManager.h"
#include "capture/CaptureDeviceCatalog.h"
#include "cloud/CloudUploadManager.h"
#include "cloud/WebAPIManager.h"
#include "core/InstalledInstance.h"
#include "core/ServiceConfig.h"
#include "core/SettingsStore.h"
#include "events/EventCloudSink.h"
#include "media/FrameHub.h"
#include "net/NetworkParts.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace vyra {

Application::Application() : Application(Dependencies{}) {}

// Members initialise in the order the class declares them, not the order written here. m_mainQueue
// and m_http must be declared before m_cloud and m_watchAlerts, and m_catalog before
// m_captureKinds.
Application::Application(Dependencies dependencies)
    : m_mainQueue(dependencies.mainQueue ? *dependencies.mainQueue : MainQueue::Shared()),
      m_settings(dependencies.settingsStore ? *dependencies.settingsStore
                                            : UserDefaults::Standard()),
      m_captureClock(dependencies.captureClock ? *dependencies.captureClock : Clock::System()),
      m_http(std::make_unique<HttpClient>(m_mainQueue, dependencies.httpOptions)),
      m_cloud(std::make_unique<CloudUploadManager>(
          m_mainQueue, *m_http,
          dependencies.cloudBaseUrl.value_or(ServiceSetting("VYRA_CLOUD_BASE_URL")))),
      m_watchAlerts(std::make_unique<WebAPIManager>(
          *m_http, WebAPIManager::UploadUrl(dependencies.watchAlertBaseUrl.value_or(
                       ServiceSetting("VYRA_WATCH_ALERT_BASE_URL"))))),
      m_catalog(dependencies.catalog ? *dependencies.catalog : CaptureDeviceCatalog::System()),
      m_networkParts(dependencies.networkParts ? std::move(dependencies.networkParts)
                                               : std::make_shared<NetworkParts>()),
      m_captureKinds(m_catalog, m_mainQueue, m_captureClock) {
    // Comes before the first global is set, so a second instance never replaces the pointers of
    // the first.
    if (Exists()) {
        std::fputs("VyraSource: a second Application was built\n", stderr);
        std::abort();
    }
    if (dependencies.settingsStore)
        SetSettingsStore(dependencies.settingsStore);
    CloudUploadManager::SetShared(m_cloud.get());
    WebAPIManager::SetShared(m_watchAlerts.get());
    FrameHub::SetWatchAlertSink(m_watchAlerts.get());
    SetEventCloudSink(m_cloud.get());
    m_sources = std::make_unique<VyraSourceManager>(m_mainQueue, m_networkParts, m_captureKinds,
                                                    *m_cloud);
    // Last, so Current() can't return an application that has no source manager yet.
    InstalledInstance<Application>::Install(this);
}

Application::~Application() {
    InstalledInstance<Application>::Install(nullptr);
    // Its destruction stops every camera and waits for the network threads,
    // so nothing uses the sinks below any more.
    m_sources.reset();
    SetEventCloudSink(nullptr);
    FrameHub::SetWatchAlertSink(nullptr);
    WebAPIManager::SetShared(nullptr);
    CloudUploadManager::SetShared(nullptr);
    // Notifications and completions posted while the threads wound down.
    m_mainQueue.RunPending();
    // Both were built on *m_http, so they go before it.
    m_watchAlerts.reset();
    m_cloud.reset();
    m_http.reset();
    FlushSettings();
    // The standard store stays installed; only a substituted one is withdrawn, after the flush.
    if (&m_settings != &UserDefaults::Standard())
        SetSettingsStore(nullptr);
}

Application& Application::Current() {
    return InstalledInstance<Application>::Get("Application");
}

bool Application::Exists() {
    return InstalledInstance<Application>::IsInstalled();
}

}  // namespace vyra

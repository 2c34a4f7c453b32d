// Posts the frame hub's watch-alert images to the alert service for the
// companion watch app, fire-and-forget. Requests go out one at a time; the
// backlog is bounded (past kMaxBacklog waiting the oldest is dropped), so a
// service that is down costs neither memory nor growth.
// uploadAppleWatchMotionEventImage is safe from any thread (several capture
// threads at once); completions run on the HTTP client's queue.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "media/WatchAlertSink.h"
#include "platform/HttpClient.h"

namespace vyra {

class WebAPIManager final : public WatchAlertSink {
public:
    static constexpr size_t kMaxBacklog = 64;

    // uploadUrl is the full address of the service's upload script.
    WebAPIManager(HttpClient& client, std::string uploadUrl);
    ~WebAPIManager() override;
    WebAPIManager(const WebAPIManager&) = delete;
    WebAPIManager& operator=(const WebAPIManager&) = delete;

    // The program's uploader, installed by the one that built it (the
    // application's front door); there must be one. nullptr uninstalls.
    static WebAPIManager& sharedManager();
    static void SetShared(WebAPIManager* manager);
    // "applewatch/upload.php" under the service's base address.
    static std::string UploadUrl(const std::string& baseUrl);

    void uploadAppleWatchMotionEventImage(const ByteBuffer& image, const ByteBuffer& thumb,
                                          const std::string& accountHash,
                                          const std::string& cameraHash,
                                          const std::string& cameraName,
                                          const std::string& alertName,
                                          const std::string& imageName) override;

    // Requests waiting or running.
    size_t PendingCount() const;
    // Requests dropped because the backlog was full.
    size_t DroppedCount() const;

private:
    struct State;
    static void StartNextLocked(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};

}  // namespace vyra

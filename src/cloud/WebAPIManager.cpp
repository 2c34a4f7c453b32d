#include "cloud/WebAPIManager.h"

#include <syslog.h>

#include <utility>

#include "core/InstalledInstance.h"
#include "core/ServiceConfig.h"
#include "platform/SystemLog.h"

namespace vyra {

namespace {

std::string ToString(const ByteBuffer& bytes) {
    if (bytes.Length() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Length());
}

}  // namespace

// Shared with the completions, which may arrive after the manager is gone.
struct WebAPIManager::State {
    HttpClient& client;
    const std::string uploadUrl;
    mutable std::mutex mutex;
    std::deque<HttpClient::Request> backlog;
    bool running = false;
    bool stopped = false;
    size_t dropped = 0;

    State(HttpClient& c, std::string url) : client(c), uploadUrl(std::move(url)) {}
};

WebAPIManager::WebAPIManager(HttpClient& client, std::string uploadUrl)
    : m_state(std::make_shared<State>(client, std::move(uploadUrl))) {}

WebAPIManager::~WebAPIManager() {
    // The body ends and unlocks before m_state is released, so the mutex is not destroyed while
    // held. The stopped flag keeps a completion that already holds the State from starting more.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stopped = true;
    m_state->backlog.clear();
}

WebAPIManager& WebAPIManager::sharedManager() {
    return InstalledInstance<WebAPIManager>::Get("watch-alert uploader");
}

void WebAPIManager::SetShared(WebAPIManager* manager) {
    InstalledInstance<WebAPIManager>::Install(manager);
}

std::string WebAPIManager::UploadUrl(const std::string& baseUrl) {
    return HttpClient::Resolve(baseUrl, "applewatch/upload.php");
}

void WebAPIManager::uploadAppleWatchMotionEventImage(
    const ByteBuffer& image, const ByteBuffer& thumb, const std::string& accountHash,
    const std::string& cameraHash, const std::string& cameraName, const std::string& alertName,
    const std::string& imageName) {
    using Part = HttpClient::FormPart;
    HttpClient::Request request;
    request.method = "POST";
    request.url = m_state->uploadUrl;
    request.form.push_back(Part::Bytes("image", "image", "image/jpeg", ToString(image)));
    request.form.push_back(Part::Bytes("thumb", "thumb", "image/jpeg", ToString(thumb)));
    request.form.push_back(Part::Field("accountHash", accountHash));
    request.form.push_back(Part::Field("cameraHash", cameraHash));
    request.form.push_back(Part::Field("cameraName", cameraName));
    request.form.push_back(Part::Field("alertName", alertName));
    request.form.push_back(Part::Field("imageName", imageName));
    SystemLog::Write(LOG_INFO, "uploading image");

    // The form is built before locking, so copying the images does not hold up other capture
    // threads.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // With one request running and 64 waiting, the next image pushes out the oldest waiting one
    // and the backlog stays at 64; the running one is not touched.
    if (m_state->backlog.size() >= kMaxBacklog) {
        m_state->backlog.pop_front();
        ++m_state->dropped;
    }
    m_state->backlog.push_back(std::move(request));
    StartNextLocked(m_state);
}

// The caller must hold the state's mutex. Start is called under it, so the completion has to run
// later and not inside Start, or it would lock the mutex twice.
void WebAPIManager::StartNextLocked(const std::shared_ptr<State>& state) {
    if (state->running || state->stopped || state->backlog.empty())
        return;
    HttpClient::Request request = std::move(state->backlog.front());
    state->backlog.pop_front();
    state->running = true;
    std::weak_ptr<State> weak = state;
    // The reply is not read: success and failure both just move on.
    state->client.Start(std::move(request), [weak](const HttpClient::Response&) {
        auto state = weak.lock();
        if (state == nullptr)
            return;
        // Declared after state, so it unlocks before the State can be freed.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        StartNextLocked(state);
    });
}

size_t WebAPIManager::PendingCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The running request has already left the backlog, so it is counted separately: 3 waiting and
    // 1 running give 4.
    return m_state->backlog.size() + (m_state->running ? 1 : 0);
}

size_t WebAPIManager::DroppedCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->dropped;
}

}  // namespace vyra

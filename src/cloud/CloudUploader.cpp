/*
 * Runs the HTTP requests shared by the camera and event uploaders: session cookies, sign-in after
 * a 401, one retry, and error reporting. Requests pass through Send(), which records their ids so
 * that they can be cancelled and tells the manager when a retired uploader has finished.
 * Completions capture a plain this; that holds because Send() locks a weak reference around them,
 * so an uploader must be owned by a shared_ptr before it sends. Once retired, an uploader uses its
 * own cookies and leaves the camera's cookies and hold-off alone.
 */
#include "cloud/CloudUploader.h"

#include <syslog.h>

#include <algorithm>
#include <utility>

#include "cloud/CloudResponse.h"
#include "cloud/CloudUploadManager.h"
#include "core/CameraLog.h"
#include "core/CameraStatusBridge.h"

namespace vyra {

CloudUploader::CloudUploader(CloudUploadManager& manager, int cameraIndex)
    : m_manager(manager), m_cameraIndex(cameraIndex) {}

CloudUploader::~CloudUploader() {
    // Cancelling goes through the manager's client, so both must still exist when an uploader is
    // destroyed.
    CancelRunningRequests();
}

HttpClient::Request CloudUploader::WithCookies(HttpClient::Request request) const {
    auto& headers = request.headers;
    // An old Cookie header goes first, since a request sent again after sign-in still carries the
    // expired session.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto& header) { return header.first == "Cookie"; }),
                  headers.end());
    std::string cookie;
    // The camera's cookies come first, then those last received by this uploader. A retired one
    // skips the lookup, which would find or create the new run's camera under the same index.
    if (!m_retired)
        cookie = CloudResponse::CookieHeader(m_manager.cookiesForCameraAtIndex(m_cameraIndex));
    if (cookie.empty())
        cookie = m_defaultCookieHeader;
    if (!cookie.empty())
        headers.emplace_back("Cookie", std::move(cookie));
    return request;
}

void CloudUploader::Send(HttpClient::Request request,
                         std::function<void(const HttpClient::Response&)> done) {
    std::weak_ptr<CloudUploader> weak = weak_from_this();
    // The id is known after Start() returns, but the completion needs it, so both share this box.
    // The completion must run after Start() has returned and the id is in m_running; run earlier,
    // it would erase 0 and the finished id would stay.
    auto id = std::make_shared<HttpClient::RequestId>(0);
    *id = m_manager.Client().Start(
        std::move(request), [weak, id, done = std::move(done)](HttpClient::Response response) {
            auto self = weak.lock();
            if (self == nullptr)
                return;
            // Removed before done runs, because done may ask whether requests are running, as
            // checkQueue() does before it starts the next batch.
            self->m_running.erase(*id);
            if (done)
                done(response);
            // Tested after done, which may have started a follow-up such as a sign-in or a retry;
            // the uploader is then not finished yet.
            if (self->m_retired && self->m_running.empty())
                self->m_manager.ForgetRetired(*self);
        });
    m_running.insert(*id);
}

void CloudUploader::Retire() {
    m_retired = true;
}

void CloudUploader::CancelRunningRequests() {
    for (HttpClient::RequestId id : m_running) m_manager.Client().Cancel(id);
    m_running.clear();
}

// False means that no request was started and completion will not be called, so the caller has to
// handle that case itself. The missing credentials still start the camera's hold-off.
bool CloudUploader::loginWithEmail(const std::string& email, const std::string& password,
                                   std::function<void(bool)> completion) {
    if (email.empty() || password.empty()) {
        timeoutCameraWithCloudUploadError(nullptr,
                                          "Sign In Error - Email and password are not set.");
        return false;
    }
    HttpClient::Request request;
    request.method = "POST";
    request.url = HttpClient::Resolve(m_manager.BaseUrl(), "login.php");
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (!m_defaultCookieHeader.empty())
        request.headers.emplace_back("Cookie", m_defaultCookieHeader);
    request.body = HttpClient::FormEncode({{"email", email}, {"password", password}});
    Send(std::move(request),
         [this, completion = std::move(completion)](const HttpClient::Response& response) {
             if (!response.failed) {
                 // Cookies are stored before completion runs, because the retry started there
                 // reads the new session from them.
                 extractCookiesFromResponse(response);
                 if (completion)
                     completion(true);
                 return;
             }
             timeoutCameraWithCloudUploadError(&response,
                                               "Sign In Error - " + response.errorDescription);
             extractCookiesFromResponse(response);
             if (completion)
                 completion(false);
         });
    return true;
}

void CloudUploader::uploadRequest(HttpClient::Request request, const std::string& email,
                                  const std::string& password, Completion completion,
                                  std::function<void()> loginFailed) {
    request = WithCookies(std::move(request));
    // Keeps a second copy of the request, body included, until the outcome is known, as the first
    // is moved away. The shared pointer lets the nested callbacks pass it on without copying an
    // image batch again.
    auto retry = std::make_shared<HttpClient::Request>(request);
    uploadRequest(std::move(request),
                  [this, retry, email, password, completion = std::move(completion),
                   loginFailed = std::move(loginFailed)](const HttpClient::Response& response) {
                      // Success and failures other than 401 go straight to completion.
                      if (!(response.failed && response.status == 401)) {
                          if (completion)
                              completion(response);
                          return;
                      }
                      const bool started = loginWithEmail(
                          email, password, [this, retry, completion, loginFailed](bool success) {
                              if (!success) {
                                  if (loginFailed)
                                      loginFailed();
                                  return;
                              }
                              // The retry uses the overload without sign-in, so a second 401
                              // reaches completion as a plain failure and cannot start a loop.
                              uploadRequest(WithCookies(std::move(*retry)), completion);
                          });
                      // Covers the sign-in that never started; one that started and failed has
                      // called loginFailed from its own callback. In both cases completion is not
                      // called.
                      if (!started && loginFailed)
                          loginFailed();
                  });
}

void CloudUploader::uploadRequest(HttpClient::Request request, Completion completion) {
    Send(std::move(request),
         [this, completion = std::move(completion)](const HttpClient::Response& response) {
             extractCookiesFromResponse(response);
             // A retired uploader's success says nothing of the new run.
             if (!response.failed && !m_retired)
                 CameraStatusBridge::SetCloudUploadError(m_cameraIndex, "");
             if (completion)
                 completion(response);
         });
}

void CloudUploader::extractCookiesFromResponse(const HttpClient::Response& response) {
    if (response.status == 0)
        return;  // no HTTP response
    const auto cookies =
        CloudResponse::CookiesFromSetCookieValues(response.HeaderValues("Set-Cookie"));
    // A reply without cookies leaves the current session in place.
    if (cookies.empty())
        return;
    m_defaultCookieHeader = CloudResponse::CookieHeader(cookies);
    if (!m_retired)
        m_manager.setCookies(cookies, m_cameraIndex);
}

void CloudUploader::timeoutCameraWithCloudUploadError(const HttpClient::Response* error,
                                                      const std::string& fallbackMessage) {
    // The server's alert wins over the fallback: a body with the title "Quota" and the message
    // "Full" gives "Quota - Full". The log gets it as one line, the camera status as it is.
    std::string text = fallbackMessage;
    if (error != nullptr) {
        if (auto alert = CloudResponse::AlertText(error->body))
            text = std::move(*alert);
    }
    // The text is the server's own: one bounded line in the log.
    CameraLog::Write(LOG_WARNING, m_cameraIndex,
                     "cloud upload failed: " + CameraLog::OneLine(text));
    // A failed transfer of the previous run is still worth telling, but
    // it does not hold off the camera's new uploads.
    CameraStatusBridge::SetCloudUploadError(m_cameraIndex, text);
    if (!m_retired)
        m_manager.timeoutCameraWithIndex(m_cameraIndex);
}

}  // namespace vyra

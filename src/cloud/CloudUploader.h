// The base of the cloud clients (one per camera, one per uploading event):
// logs in to the cloud account, sends requests with a single re-login on
// status 401, carries the session cookies by hand, and turns failures into
// the camera's cloud error text and a hold-off of the camera.
// Main queue only (the manager hops there first); requests run on the HTTP
// client's worker and complete on the main queue. Objects are held by
// shared_ptr so a completion arriving after their end is dropped.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/HttpClient.h"

namespace vyra {

class CloudUploadManager;

class CloudUploader : public std::enable_shared_from_this<CloudUploader> {
public:
    using Completion = std::function<void(const HttpClient::Response&)>;

    CloudUploader(CloudUploadManager& manager, int cameraIndex);
    virtual ~CloudUploader();
    CloudUploader(const CloudUploader&) = delete;
    CloudUploader& operator=(const CloudUploader&) = delete;

    int cameraIndex() const { return m_cameraIndex; }

    // POSTs "login.php". With an empty e-mail or password nothing is sent,
    // the camera is held off and false comes back (the completion never
    // runs); otherwise true, and the completion gets the outcome.
    bool loginWithEmail(const std::string& email, const std::string& password,
                        std::function<void(bool)> completion);
    // Sends the request with the camera's cookies; a 401 leads to one login
    // and one retry whose outcome reaches the completion. When that login
    // fails the completion does not run; loginFailed does instead.
    void uploadRequest(HttpClient::Request request, const std::string& email,
                       const std::string& password, Completion completion,
                       std::function<void()> loginFailed = {});
    // Sends the request once; a success clears the camera's error text.
    void uploadRequest(HttpClient::Request request, Completion completion);
    // Keeps the response's session cookies for this uploader and its camera.
    void extractCookiesFromResponse(const HttpClient::Response& response);
    // Stores the server's alert pair of the failed response, or the
    // fallback, as the camera's error text and holds the camera off.
    void timeoutCameraWithCloudUploadError(const HttpClient::Response* error,
                                           const std::string& fallbackMessage);

    bool HasRunningRequests() const { return !m_running.empty(); }

    // Called by the manager's reset on an uploader whose requests still
    // run: they may finish (a retry after a 401 included), but nothing new
    // starts, and the cookies and hold-off of the camera's next uploaders
    // are left alone. The manager drops the uploader once the last of its
    // requests has completed.
    virtual void Retire();
    bool IsRetired() const { return m_retired; }

protected:
    // The request with the camera's stored cookies, or this uploader's own
    // when the camera has none.
    HttpClient::Request WithCookies(HttpClient::Request request) const;
    // Starts a request tracked as running until its completion.
    void Send(HttpClient::Request request, std::function<void(const HttpClient::Response&)> done);
    void CancelRunningRequests();

    CloudUploadManager& m_manager;

private:
    const int m_cameraIndex;
    std::string m_defaultCookieHeader;
    std::set<HttpClient::RequestId> m_running;
    bool m_retired = false;
};

}  // namespace vyra

/*
 * Sends one camera's images, videos and purge requests to the cloud. Images are handed to a
 * CloudUploadEvent found or created by event name, which queues and batches them, while videos and
 * purges go out from the camera itself. Both of those can first cancel the event's image uploads,
 * so the event list is the state the three paths share. Failed video uploads are reported through
 * timeoutCameraWithCloudUploadError, whereas a failed purge is at most retried once after a login.
 */
#include "cloud/CloudUploadCamera.h"

#include <algorithm>
#include <utility>

#include "cloud/CloudUploadEvent.h"
#include "cloud/CloudUploadManager.h"

namespace vyra {

CloudUploadCamera::CloudUploadCamera(CloudUploadManager& manager, int cameraIndex)
    : CloudUploader(manager, cameraIndex) {}

CloudUploadCamera::~CloudUploadCamera() = default;

std::shared_ptr<CloudUploadEvent> CloudUploadCamera::eventWithName(const std::string& name) const {
    for (const auto& event : m_events) {
        if (event->name() == name)
            return event;
    }
    return nullptr;
}

void CloudUploadCamera::uploadImageData(std::string imageData, std::string thumbData,
                                        const std::string& cameraHash,
                                        const std::string& cameraName, const std::string& eventName,
                                        std::string imageName, std::string email,
                                        std::string password) {
    auto event = eventWithName(eventName);
    if (event == nullptr) {
        // Finished events are cleared out only when a new one is needed. Until then an idle event
        // stays findable by name and keeps its upload count, so later images for it continue the
        // same pacing and numbering.
        m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                      [](const auto& old) { return old->isFinished(); }),
                       m_events.end());
        // The event must be owned by a shared_ptr before it receives images, because its timer
        // takes a weak reference to it.
        event = std::make_shared<CloudUploadEvent>(m_manager, cameraIndex(), cameraHash, cameraName,
                                                   eventName);
        m_events.insert(m_events.begin(), event);
    }
    event->uploadImageData(std::move(imageData), std::move(thumbData), std::move(imageName),
                           std::move(email), std::move(password));
}

void CloudUploadCamera::uploadVideoFile(std::shared_ptr<HttpClient::UploadFile> file,
                                        const std::string& thumbData, const std::string& pedData,
                                        const std::string& cameraHash,
                                        const std::string& cameraName, const std::string& eventName,
                                        int duration, bool deleteImages, const std::string& email,
                                        const std::string& password) {
    if (deleteImages) {
        // Waiting images are dropped and running batches cancelled before the request that asks
        // for delete_images is built, so this event does not go on sending images alongside it.
        if (auto event = eventWithName(eventName))
            event->cancelImageUploads();
    }
    if (file == nullptr) {
        // No request was made, so there is no response to pass on.
        timeoutCameraWithCloudUploadError(
            nullptr, "Video Upload Error - The video file could not be opened.");
        return;
    }
    using Part = HttpClient::FormPart;
    // The size is read now because the file is moved into the form below.
    const uint64_t videoLength = file->Size();
    HttpClient::Request request;
    request.method = "POST";
    request.url = HttpClient::Resolve(m_manager.BaseUrl(), "upload_video.php");
    auto& form = request.form;
    form.push_back(Part::File("video", std::move(file)));
    // Both blobs travel in one part, and thumb_len and ped_len tell where to split it: with
    // lengths 3000 and 500, the second blob starts at byte 3000.
    form.push_back(
        Part::Bytes("thumb_ped", "thumb_ped", "application/octet-stream", thumbData + pedData));
    form.push_back(Part::Field("camera_hash", cameraHash));
    form.push_back(Part::Field("camera_name", cameraName));
    form.push_back(Part::Field("event_name", eventName));
    form.push_back(Part::Field("seconds", std::to_string(duration)));
    form.push_back(Part::Field("thumb_len", std::to_string(thumbData.size())));
    form.push_back(Part::Field("ped_len", std::to_string(pedData.size())));
    form.push_back(Part::Field("video_len", std::to_string(videoLength)));
    form.push_back(Part::Field("delete_images", deleteImages ? "1" : "0"));
    uploadRequest(std::move(request), email, password,
                  [this](const HttpClient::Response& response) {
                      if (response.failed)
                          timeoutCameraWithCloudUploadError(
                              &response, "Video Upload Error - " + response.errorDescription);
                  });
}

void CloudUploadCamera::purgeCloudEventWithCameraHash(const std::string& cameraHash,
                                                      const std::string& eventName,
                                                      const std::string& email,
                                                      const std::string& password) {
    // Images still queued for the event would otherwise be uploaded after the purge.
    if (auto event = eventWithName(eventName))
        event->cancelImageUploads();
    HttpClient::Request request;
    request.method = "GET";
    request.url = HttpClient::Resolve(m_manager.BaseUrl(), "purge_event.php") + "?" +
                  HttpClient::FormEncode({{"camera_hash", cameraHash}, {"event_name", eventName}});
    request = WithCookies(std::move(request));
    // Send takes the request by move, so a copy is kept for the retry. It is held by shared_ptr so
    // that the nested callbacks share one copy and the last can move out of it.
    auto retry = std::make_shared<HttpClient::Request>(request);
    Send(std::move(request), [this, retry, email, password](const HttpClient::Response& response) {
        // Cookies are taken from the reply before its status is looked at, so a failed reply can
        // update the session too.
        extractCookiesFromResponse(response);
        if (!(response.failed && response.status == 401))
            return;  // other failures of a purge are not reported
        loginWithEmail(email, password, [this, retry](bool success) {
            // WithCookies runs again because the login may have changed the session. The retry has
            // no handler, so a second 401 ends here instead of starting another login.
            if (success)
                Send(WithCookies(std::move(*retry)), nullptr);
        });
    });
}

}  // namespace vyra

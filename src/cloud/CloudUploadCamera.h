// One camera's cloud client: its session cookies and hold-off, the video
// upload and purge of its events, and the events whose images are being
// uploaded (newest first). Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudResponse.h"
#include "cloud/CloudUploader.h"
#include "platform/Clock.h"

namespace vyra {

class CloudUploadEvent;

class CloudUploadCamera final : public CloudUploader {
public:
    CloudUploadCamera(CloudUploadManager& manager, int cameraIndex);
    ~CloudUploadCamera() override;

    const std::vector<CloudResponse::Cookie>& cookies() const { return m_cookies; }
    void setCookies(std::vector<CloudResponse::Cookie> cookies) { m_cookies = std::move(cookies); }
    std::optional<Clock::MonoTime> timeoutDate() const { return m_timeoutDate; }
    void setTimeoutDate(Clock::MonoTime date) { m_timeoutDate = date; }
    const std::vector<std::shared_ptr<CloudUploadEvent>>& events() const { return m_events; }

    void uploadImageData(std::string imageData, std::string thumbData,
                         const std::string& cameraHash, const std::string& cameraName,
                         const std::string& eventName, std::string imageName, std::string email,
                         std::string password);
    // file is null when the video could not be opened.
    void uploadVideoFile(std::shared_ptr<HttpClient::UploadFile> file, const std::string& thumbData,
                         const std::string& pedData, const std::string& cameraHash,
                         const std::string& cameraName, const std::string& eventName, int duration,
                         bool deleteImages, const std::string& email, const std::string& password);
    void purgeCloudEventWithCameraHash(const std::string& cameraHash, const std::string& eventName,
                                       const std::string& email, const std::string& password);
    std::shared_ptr<CloudUploadEvent> eventWithName(const std::string& name) const;

private:
    std::vector<CloudResponse::Cookie> m_cookies;
    std::optional<Clock::MonoTime> m_timeoutDate;
    std::vector<std::shared_ptr<CloudUploadEvent>> m_events;
};

}  // namespace vyra

/*
 * Carries cloud work from the recorder's threads to the main queue and there to the camera's
 * uploader. The sink methods turn frames and buffers into strings that a posted task can own, and
 * the entry points post that task. When it runs, AvailableCamera() finds or creates the camera, or
 * drops the work during a hold-off. The camera and retired lists belong to the main queue and have
 * no lock, so code on other threads must not touch them before the post. reset() starts a new run
 * while requests of the old one may still finish.
 */
#include "cloud/CloudUploadManager.h"

#include <utility>

#include "cloud/CloudUploadCamera.h"
#include "cloud/CloudUploadEvent.h"
#include "core/InstalledInstance.h"
#include "core/ServiceConfig.h"
#include "media/ImageScaling.h"

namespace vyra {

namespace {

std::string ToString(const ByteBuffer& bytes) {
    if (bytes.Length() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Length());
}

}  // namespace

CloudUploadManager::CloudUploadManager(MainQueue& queue, HttpClient& client, std::string baseUrl)
    : m_queue(queue), m_client(client), m_baseUrl(std::move(baseUrl)) {
    reset();
}

// Destroying the lists can destroy uploaders, whose destructors cancel their requests through
// Client(). The HTTP client must therefore outlive the manager.
CloudUploadManager::~CloudUploadManager() = default;

CloudUploadManager& CloudUploadManager::sharedManager() {
    return InstalledInstance<CloudUploadManager>::Get("cloud upload manager");
}

void CloudUploadManager::SetShared(CloudUploadManager* manager) {
    InstalledInstance<CloudUploadManager>::Install(manager);
}

void CloudUploadManager::reset() {
    // Running uploaders are moved to m_retired before the map is cleared. Otherwise the clear
    // could drop their last reference, and the destructor would cancel their requests.
    for (const auto& entry : m_cameras) {
        for (const auto& event : entry.second->events()) RetireIfRunning(event);
        RetireIfRunning(entry.second);
    }
    m_cameras.clear();
    while (m_retired.size() > kMaxRetiredUploaders) m_retired.pop_front();
}

void CloudUploadManager::RetireIfRunning(std::shared_ptr<CloudUploader> uploader) {
    // An idle uploader is not kept: it has no completion to come that would call ForgetRetired(),
    // so it would stay in the list.
    if (!uploader->HasRunningRequests())
        return;
    uploader->Retire();
    m_retired.push_back(std::move(uploader));
}

// Called from inside the uploader's own completion. Send() holds a reference during that call, so
// erasing the entry here does not destroy the object under it.
void CloudUploadManager::ForgetRetired(const CloudUploader& uploader) {
    std::erase_if(m_retired, [&](const auto& retired) { return retired.get() == &uploader; });
}

std::shared_ptr<CloudUploadCamera> CloudUploadManager::cameraWithIndex(int cameraIndex) {
    // Indexing inserts a null entry for a new index, which is filled at once, so the result is
    // never null. Reading cookies also creates the camera this way.
    auto& camera = m_cameras[cameraIndex];
    if (camera == nullptr)
        camera = std::make_shared<CloudUploadCamera>(*this, cameraIndex);
    return camera;
}

void CloudUploadManager::timeoutCameraWithIndex(int cameraIndex) {
    // Each call sets the end anew from the present: a failure at second 100 holds off until 1000,
    // and another at 400 moves that to 1300. The monotonic clock keeps wall-clock changes out of
    // it.
    cameraWithIndex(cameraIndex)->setTimeoutDate(m_queue.GetClock().Monotonic() + kHoldOff);
}

void CloudUploadManager::setCookies(const std::vector<CloudResponse::Cookie>& cookies,
                                    int cameraIndex) {
    // Replaces the camera's whole set; cookies missing from the new one are not kept.
    cameraWithIndex(cameraIndex)->setCookies(cookies);
}

std::vector<CloudResponse::Cookie> CloudUploadManager::cookiesForCameraAtIndex(int cameraIndex) {
    return cameraWithIndex(cameraIndex)->cookies();
}

std::shared_ptr<CloudUploadCamera> CloudUploadManager::AvailableCamera(int cameraIndex) {
    auto camera = cameraWithIndex(cameraIndex);
    const auto until = camera->timeoutDate();
    // The hold-off lapses by comparison and is not cleared: work is dropped while the time is
    // before the end and accepted from the end itself on.
    if (until && m_queue.GetClock().Monotonic() < *until)
        return nullptr;
    return camera;
}

void CloudUploadManager::uploadImageData(std::string imageData, std::string thumbData,
                                         std::string cameraHash, std::string cameraName,
                                         std::string eventName, std::string imageName,
                                         std::string email, std::string password, int cameraIndex) {
    m_queue.Post([this, imageData = std::move(imageData), thumbData = std::move(thumbData),
                  cameraHash = std::move(cameraHash), cameraName = std::move(cameraName),
                  eventName = std::move(eventName), imageName = std::move(imageName),
                  email = std::move(email), password = std::move(password), cameraIndex]() mutable {
        // The hold-off is judged when the task runs, not when it was posted, so a failure in
        // between also drops work that was already queued. Dropped work is not tried again later.
        if (auto camera = AvailableCamera(cameraIndex))
            camera->uploadImageData(std::move(imageData), std::move(thumbData), cameraHash,
                                    cameraName, eventName, std::move(imageName), std::move(email),
                                    std::move(password));
    });
}

void CloudUploadManager::uploadVideoFile(const std::string& path, std::string thumbData,
                                         std::string pedData, std::string cameraHash,
                                         std::string cameraName, std::string eventName,
                                         int duration, bool deleteImages, std::string email,
                                         std::string password, int cameraIndex) {
    std::shared_ptr<HttpClient::UploadFile> file = HttpClient::UploadFile::Open(path);
    m_queue.Post([this, file = std::move(file), thumbData = std::move(thumbData),
                  pedData = std::move(pedData), cameraHash = std::move(cameraHash),
                  cameraName = std::move(cameraName), eventName = std::move(eventName), duration,
                  deleteImages, email = std::move(email), password = std::move(password),
                  cameraIndex]() mutable {
        // A null file is passed on like an open one, leaving the failed open to the camera's
        // uploader.
        if (auto camera = AvailableCamera(cameraIndex))
            camera->uploadVideoFile(std::move(file), thumbData, pedData, cameraHash, cameraName,
                                    eventName, duration, deleteImages, email, password);
    });
}

void CloudUploadManager::purgeCloudEventWithCameraHash(std::string cameraHash,
                                                       std::string eventName, std::string email,
                                                       std::string password, int cameraIndex) {
    m_queue.Post([this, cameraHash = std::move(cameraHash), eventName = std::move(eventName),
                  email = std::move(email), password = std::move(password), cameraIndex] {
        // A purge during the hold-off is dropped like an upload, not postponed.
        if (auto camera = AvailableCamera(cameraIndex))
            camera->purgeCloudEventWithCameraHash(cameraHash, eventName, email, password);
    });
}

int CloudUploadManager::ThumbnailWidth(int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    // The fraction is cut off and an odd width goes up by one: 1920 x 1080 gives 170.67 and so
    // 170, while 352 x 288 gives 117.33, 117 and then 118. A very narrow frame such as 10 x 1000
    // comes to 0, which the caller must refuse.
    int thumbWidth =
        static_cast<int>((96.0f / static_cast<float>(height)) * static_cast<float>(width));
    thumbWidth += thumbWidth % 2;
    return thumbWidth;
}

void CloudUploadManager::UploadCloudEventImage(
    const PixelBuffer& frame, const std::string& cameraHash, const std::string& cameraName,
    const std::string& eventName, const std::string& imageName, const std::string& email,
    const std::string& password, int cameraIndex) {
    const int width = frame.Width();
    const int height = frame.Height();
    const int thumbWidth = ThumbnailWidth(width, height);
    // Covers empty frames and very narrow ones, both with width 0, and very wide ones whose
    // thumbnail would pass the pixel-buffer cap.
    if (thumbWidth <= 0 || thumbWidth > PixelBuffer::kMaxSide)
        return;
    const PixelBuffer thumbnail = frame.Scaled(thumbWidth, 96);
    // Scaling and JPEG encoding run on the calling thread, before the post, so they do not occupy
    // the main queue.
    ByteBuffer image = RgbaToJpeg(frame.ToRGBA(), width, height, 0.5f);
    ByteBuffer thumb = RgbaToJpeg(thumbnail.ToRGBA(), thumbWidth, 96, 0.5f);
    // The image and its thumbnail go together or not at all.
    if (image.Length() == 0 || thumb.Length() == 0)
        return;
    uploadImageData(ToString(image), ToString(thumb), cameraHash, cameraName, eventName, imageName,
                    email, password, cameraIndex);
}

void CloudUploadManager::UploadCloudEventVideo(const std::string& webmPath,
                                               const ByteBuffer& thumbnail, const ByteBuffer& ped,
                                               const std::string& cameraHash,
                                               const std::string& cameraName,
                                               const std::string& eventName, int seconds,
                                               bool deleteImages, const std::string& email,
                                               const std::string& password, int cameraIndex) {
    // The buffers are copied into strings because the task runs after this call has returned and
    // its references may be gone.
    uploadVideoFile(webmPath, ToString(thumbnail), ToString(ped), cameraHash, cameraName, eventName,
                    seconds, deleteImages, email, password, cameraIndex);
}

void CloudUploadManager::PurgeCloudEvent(const std::string& cameraHash,
                                         const std::string& eventName, const std::string& email,
                                         const std::string& password, int cameraIndex) {
    purgeCloudEventWithCameraHash(cameraHash, eventName, email, password, cameraIndex);
}

}  // namespace vyra

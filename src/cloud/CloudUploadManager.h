// The path from the event recorder to the cloud: implements the recorder's
// cloud sink (called on the cameras' network threads), hops to the main
// queue, drops the work of a camera that is held off, and hands the rest to
// that camera's CloudUploadCamera. It also keeps each camera's session
// cookies and hold-off.
// The sink methods and the three entry points are safe from any thread;
// everything else runs on the main queue. The manager must outlive the
// tasks it posts (the shared one lives until exit).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/CloudResponse.h"
#include "events/EventCloudSink.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"

namespace vyra {

class CloudUploadCamera;
class CloudUploader;

class CloudUploadManager final : public EventCloudSink {
public:
    static constexpr std::chrono::seconds kHoldOff{900};

    // Requests go through client; completions and timers run on queue.
    CloudUploadManager(MainQueue& queue, HttpClient& client, std::string baseUrl);
    ~CloudUploadManager() override;

    // The program's manager, installed by the one that built it (the
    // application's front door); there must be one.
    static CloudUploadManager& sharedManager();
    // nullptr uninstalls.
    static void SetShared(CloudUploadManager* manager);

    MainQueue& Queue() const { return m_queue; }
    HttpClient& Client() const { return m_client; }
    const std::string& BaseUrl() const { return m_baseUrl; }

    // Forgets every camera: cookies, hold-off and events. Requests already
    // running are not cut off: their uploaders are kept, retired, until
    // the requests complete (they end by the HTTP client's time-outs at
    // the latest), at most kMaxRetiredUploaders of them; beyond that the
    // oldest is cancelled.
    void reset();
    static constexpr size_t kMaxRetiredUploaders = 64;
    size_t RetiredUploaderCount() const { return m_retired.size(); }
    // Called by a retired uploader when its last request has completed.
    void ForgetRetired(const CloudUploader& uploader);
    std::shared_ptr<CloudUploadCamera> cameraWithIndex(int cameraIndex);
    void timeoutCameraWithIndex(int cameraIndex);
    void setCookies(const std::vector<CloudResponse::Cookie>& cookies, int cameraIndex);
    std::vector<CloudResponse::Cookie> cookiesForCameraAtIndex(int cameraIndex);

    // Entry points: any thread; the work runs later on the main queue.
    void uploadImageData(std::string imageData, std::string thumbData, std::string cameraHash,
                         std::string cameraName, std::string eventName, std::string imageName,
                         std::string email, std::string password, int cameraIndex);
    // The video is opened here, when the upload is queued, and sent from
    // that open file: a delete or trim meanwhile cannot fail a kept event.
    void uploadVideoFile(const std::string& path, std::string thumbData, std::string pedData,
                         std::string cameraHash, std::string cameraName, std::string eventName,
                         int duration, bool deleteImages, std::string email, std::string password,
                         int cameraIndex);
    void purgeCloudEventWithCameraHash(std::string cameraHash, std::string eventName,
                                       std::string email, std::string password, int cameraIndex);

    // EventCloudSink
    void UploadCloudEventImage(const PixelBuffer& frame, const std::string& cameraHash,
                               const std::string& cameraName, const std::string& eventName,
                               const std::string& imageName, const std::string& email,
                               const std::string& password, int cameraIndex) override;
    void UploadCloudEventVideo(const std::string& webmPath, const ByteBuffer& thumbnail,
                               const ByteBuffer& ped, const std::string& cameraHash,
                               const std::string& cameraName, const std::string& eventName,
                               int seconds, bool deleteImages, const std::string& email,
                               const std::string& password, int cameraIndex) override;
    void PurgeCloudEvent(const std::string& cameraHash, const std::string& eventName,
                         const std::string& email, const std::string& password,
                         int cameraIndex) override;

    // The width of the 96-pixel-high thumbnail of a width x height frame.
    static int ThumbnailWidth(int width, int height);

private:
    // The camera, unless it is held off (then null).
    std::shared_ptr<CloudUploadCamera> AvailableCamera(int cameraIndex);
    void RetireIfRunning(std::shared_ptr<CloudUploader> uploader);

    MainQueue& m_queue;
    HttpClient& m_client;
    const std::string m_baseUrl;
    std::map<int, std::shared_ptr<CloudUploadCamera>> m_cameras;
    // Oldest first.
    std::deque<std::shared_ptr<CloudUploader>> m_retired;
};

}  // namespace vyra

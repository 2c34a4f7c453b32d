/*
 * Collects an event's motion images and posts them in batches, one form with one data blob per
 * batch. New images, finished batches and the timer all lead to checkQueue(), which starts a batch
 * when images wait, no timer is pending and no request runs. The next batch therefore waits for
 * both the previous request and its pause, whichever ends later. Retiring or cancelling empties
 * the queue, so a late checkQueue() finds nothing to send.
 */
#include "cloud/CloudUploadEvent.h"

#include <utility>
#include <vector>

#include "cloud/CloudUploadManager.h"

namespace vyra {

CloudUploadEvent::CloudUploadEvent(CloudUploadManager& manager, int cameraIndex,
                                   std::string cameraHash, std::string cameraName,
                                   std::string eventName)
    : CloudUploader(manager, cameraIndex),
      m_name(std::move(eventName)),
      m_cameraHash(std::move(cameraHash)),
      m_cameraName(std::move(cameraName)) {}

CloudUploadEvent::~CloudUploadEvent() = default;

void CloudUploadEvent::uploadImageData(std::string imageData, std::string thumbData,
                                       std::string imageName, std::string email,
                                       std::string password) {
    // With 500 images waiting the new one is dropped and the older ones keep their places.
    if (m_images.size() < kMaxWaitingImages)
        m_images.emplace_back(std::move(imageData), std::move(thumbData), std::move(imageName),
                              std::move(email), std::move(password));
    checkQueue();
}

void CloudUploadEvent::checkQueue() {
    if (m_images.empty() || m_timer != nullptr || HasRunningRequests())
        return;
    uploadImages();
}

void CloudUploadEvent::startTimer() {
    // The old timer goes first, so the early return below leaves none pending and the next batch
    // may follow at once.
    InvalidateTimer();
    std::chrono::milliseconds interval{0};
    // The count is the one before the current batch, as uploadImages() adds to it later. With 10
    // sent there is no pause, with 11 it is 5 seconds, with 51 it is 15 and with 101 it is 60.
    if (m_totalImageUploadCount <= 10)
        return;
    if (m_totalImageUploadCount <= 50)
        interval = std::chrono::milliseconds{5000};
    else if (m_totalImageUploadCount <= 100)
        interval = std::chrono::milliseconds{15000};
    else
        interval = std::chrono::milliseconds{60000};
    const uint64_t generation = ++m_timerGeneration;
    std::weak_ptr<CloudUploader> weak = weak_from_this();
    m_timer = Timer::Schedule(m_manager.Queue(), interval, false, [weak, generation] {
        if (auto self = weak.lock())
            static_cast<CloudUploadEvent*>(self.get())->onTimer(generation);
    });
}

void CloudUploadEvent::onTimer(uint64_t generation) {
    // A replaced timer may already have its call queued: if number 3 fired and number 4 is now
    // pending, 3 does not match and returns without clearing 4.
    if (m_timer == nullptr || generation != m_timerGeneration)
        return;
    // Cleared before the check, because checkQueue() returns while m_timer is set.
    m_timer.reset();
    checkQueue();
}

void CloudUploadEvent::uploadImages() {
    startTimer();
    // Copies, since the loop below pops the front image. The queue must not be empty here;
    // checkQueue() sees to that.
    const std::string email = m_images.front().email();
    const std::string password = m_images.front().password();

    using Part = HttpClient::FormPart;
    HttpClient::Request request;
    request.method = "POST";
    request.url = HttpClient::Resolve(m_manager.BaseUrl(), "upload_images.php");
    auto& form = request.form;
    form.push_back(Part::Field("camera_hash", m_cameraHash));
    form.push_back(Part::Field("camera_name", m_cameraName));
    form.push_back(Part::Field("event_name", m_name));
    const size_t count = std::min(m_images.size(), kMaxBatchImages);
    // Added before the index is derived: after a first batch of 150, a batch of 20 makes the total
    // 170 and its first index 170 - 20 = 150.
    m_totalImageUploadCount += count;
    form.push_back(Part::Field("num_images", std::to_string(count)));
    form.push_back(
        Part::Field("first_image_index", std::to_string(m_totalImageUploadCount - count)));
    // The blob holds each image's thumbnail followed by the image; the
    // fields give where each one starts and how long it is.
    std::string blob;
    for (size_t i = 0; i < count; ++i) {
        const CloudUploadImage& image = m_images.front();
        const std::string suffix = std::to_string(i);
        // Positions are read before the bytes are appended. Thumbnails of 100 and 120 bytes with a
        // first image of 1000 give thumb_loc_0 = 0, image_loc_0 = 100, thumb_loc_1 = 1100 and
        // image_loc_1 = 1220.
        form.push_back(Part::Field("thumb_loc_" + suffix, std::to_string(blob.size())));
        form.push_back(
            Part::Field("thumb_len_" + suffix, std::to_string(image.thumbData().size())));
        blob += image.thumbData();
        form.push_back(Part::Field("image_loc_" + suffix, std::to_string(blob.size())));
        form.push_back(
            Part::Field("image_len_" + suffix, std::to_string(image.imageData().size())));
        form.push_back(Part::Field("image_name_" + suffix, image.imageName()));
        blob += image.imageData();
        // Last in the loop, because image refers to the element removed here.
        m_images.pop_front();
    }
    form.push_back(Part::Field("data_len", std::to_string(blob.size())));
    form.push_back(Part::Bytes("data", "data", "application/octet-stream", std::move(blob)));

    uploadRequest(
        std::move(request), email, password,
        [this](const HttpClient::Response& response) {
            if (response.failed) {
                // The batch is lost; waiting images stay for the timer.
                timeoutCameraWithCloudUploadError(
                    &response, "Image Upload Error - " + response.errorDescription);
                return;
            }
            checkQueue();
        },
        [this] {
            // Nothing would wake the queue again without a timer, so the
            // waiting images would be held for good.
            if (m_timer == nullptr)
                cancelImageUploads();
        });
}

void CloudUploadEvent::InvalidateTimer() {
    if (m_timer != nullptr) {
        m_timer->Invalidate();
        m_timer.reset();
    }
}

// Leaves running requests alone, which is what lets Retire() finish a batch that
// cancelImageUploads() would cut off.
void CloudUploadEvent::DropWaitingImages() {
    InvalidateTimer();
    m_images.clear();
}

void CloudUploadEvent::cancelImageUploads() {
    DropWaitingImages();
    CancelRunningRequests();
}

void CloudUploadEvent::Retire() {
    CloudUploader::Retire();
    DropWaitingImages();
}

bool CloudUploadEvent::isFinished() const {
    return !HasRunningRequests() && m_images.empty();
}

}  // namespace vyra

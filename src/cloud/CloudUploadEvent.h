// The image uploads of one event: motion images wait in arrival order (at
// most 500) and go out in batches of up to 150, paced by a timer that grows
// with the number already sent. Main queue only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "cloud/CloudUploadImage.h"
#include "cloud/CloudUploader.h"
#include "platform/Timer.h"

namespace vyra {

class CloudUploadEvent final : public CloudUploader {
public:
    static constexpr size_t kMaxWaitingImages = 500;
    static constexpr size_t kMaxBatchImages = 150;

    CloudUploadEvent(CloudUploadManager& manager, int cameraIndex, std::string cameraHash,
                     std::string cameraName, std::string eventName);
    ~CloudUploadEvent() override;

    const std::string& name() const { return m_name; }
    const std::string& cameraHash() const { return m_cameraHash; }
    const std::string& cameraName() const { return m_cameraName; }
    size_t waitingImageCount() const { return m_images.size(); }
    uint64_t totalImageUploadCount() const { return m_totalImageUploadCount; }
    bool hasPendingTimer() const { return m_timer != nullptr; }

    void uploadImageData(std::string imageData, std::string thumbData, std::string imageName,
                         std::string email, std::string password);
    void checkQueue();
    void startTimer();
    void uploadImages();
    void cancelImageUploads();
    bool isFinished() const;
    // The running batch may finish; the waiting images and the timer go.
    void Retire() override;

private:
    void onTimer(uint64_t generation);
    void InvalidateTimer();
    void DropWaitingImages();

    const std::string m_name;
    const std::string m_cameraHash;
    const std::string m_cameraName;
    std::deque<CloudUploadImage> m_images;
    uint64_t m_totalImageUploadCount = 0;
    std::unique_ptr<Timer> m_timer;
    // Tells the pending timer from one invalidated after it fired.
    uint64_t m_timerGeneration = 0;
};

}  // namespace vyra

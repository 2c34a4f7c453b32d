// The cloud side of a motion event for the whole-node suites: the camera
// settings that send an event's images and video to the cloud and its
// watch-alert images to their service, and the wait until the cloud
// stand-in has seen all three.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "peers/CloudTestServer.h"

namespace vyra::test {

// Every event kept and uploaded, with alerts and watch-alert images. A
// moving test picture then finds motion at every detector run.
inline void TurnOnEventUploads(CameraSettings& settings) {
    settings.notifyOnMotion = true;
    settings.sendAppleWatchAlerts = true;
    settings.motionRecordingThreshold = 0;
    settings.cloudUploadEnabled = true;
    settings.cloudEmail = "user@example.com";
    settings.cloudPassword = "secret";
    settings.uploadCloudImages = true;
    settings.uploadCloudVideos = true;
}

inline size_t CountPath(const std::vector<nlohmann::json>& requests, const std::string& path) {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
        return r.value("path", "") == path;
    }));
}

// After one recorded event: pumps (pumpFor) until the event's images, its
// video and a watch-alert image arrived, or 30 s passed; checks them and
// returns every request seen.
inline std::vector<nlohmann::json> ExpectEventUploads(
    const testing::CloudTestServer& cloud,
    const std::function<void(std::chrono::milliseconds)>& pumpFor) {
    using namespace std::chrono_literals;
    std::vector<nlohmann::json> requests;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        requests = cloud.Requests();
        if (CountPath(requests, "upload_images.php") > 0 &&
            CountPath(requests, "upload_video.php") > 0 &&
            CountPath(requests, "applewatch/upload.php") > 0)
            break;
        pumpFor(200ms);
    }
    EXPECT_GT(CountPath(requests, "upload_images.php"), 0u) << "the event's images";
    EXPECT_EQ(CountPath(requests, "upload_video.php"), 1u) << "the event's video";
    EXPECT_GT(CountPath(requests, "applewatch/upload.php"), 0u) << "a watch-alert image";
    return requests;
}

}  // namespace vyra::test

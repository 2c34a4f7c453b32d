// Test scaffolding for the cloud clients: the TLS test server, a main queue
// on a manual clock, an HTTP client trusting the server, a manager bound to
// it, and a count of "CloudUploadErrorNotification" posts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/CloudUploadManager.h"
#include "core/CameraStatusBridge.h"
#include "peers/CloudTestServer.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"

namespace vyra::testing {

// The error texts, MainQueue::Shared() and NotificationCenter::Default() are process-wide and
// outlive a test, which is why SetUp puts them in a known state. Both queues run only when a test
// pumps or drains them.
class CloudFixture : public ::testing::Test {
protected:
    static constexpr int kCamera = 3;
    const std::string kEmail = "user@example.com";
    const std::string kPassword = "secret";

    // A failed assertion here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(m_server.IsRunning()) << "python3 or openssl missing";
        HttpClient::Options options;
        options.caFile = m_server.CaFile();
        m_client = std::make_unique<HttpClient>(m_queue, options);
        m_manager = std::make_unique<CloudUploadManager>(m_queue, *m_client, m_server.BaseUrl());
        CameraStatusBridge::CreateLock();
        // Start from a known text without counting its notification.
        CameraStatusBridge::SetCloudUploadError(kCamera, "");
        // The observer is added only after the shared queue has run, so a post queued by the reset
        // above finds no listener.
        MainQueue::Shared().RunPending();
        m_token = NotificationCenter::Default().AddObserver(
            "CloudUploadErrorNotification", [this](const Notification&) { ++m_notifications; });
    }

    void TearDown() override {
        // The manager was built on a reference to the client, so it has to go first.
        m_manager.reset();
        m_client.reset();
        MainQueue::Shared().RunPending();
    }

    // Runs both queues until done() holds; false after a few seconds.
    bool PumpUntil(const std::function<bool()>& done) {
        // The deadline uses real time because the server is a real process. Timers under test
        // follow m_clock and don't move while this loop waits.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            m_queue.RunPending();
            MainQueue::Shared().RunPending();
            if (done())
                return true;
            // The wait is short because work arriving on the shared queue doesn't wake m_queue.
            m_queue.WaitForWork(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool PumpUntilRequests(size_t count) {
        return PumpUntil([&] { return m_server.Requests().size() >= count; });
    }
    // Runs what is ready now and doesn't wait for the network. m_queue goes first so that anything
    // it posts to the shared queue is delivered in the same call.
    void Drain() {
        m_queue.RunPending();
        MainQueue::Shared().RunPending();
    }

    static std::vector<std::string> PartNames(const nlohmann::json& request) {
        std::vector<std::string> names;
        for (const auto& part : request.value("parts", nlohmann::json::array()))
            names.push_back(part.value("name", ""));
        return names;
    }
    // The first part with the name wins; without a match the result is a null value.
    static nlohmann::json Part(const nlohmann::json& request, const std::string& name) {
        for (const auto& part : request.value("parts", nlohmann::json::array())) {
            if (part.value("name", "") == name)
                return part;
        }
        return nlohmann::json();
    }
    static std::string Field(const nlohmann::json& request, const std::string& name) {
        return Part(request, name).value("value", "");
    }

    // Members are destroyed in reverse order: the token goes before the counter its callback
    // writes, and the queue before the clock it reads.
    CloudTestServer m_server;
    ManualClock m_clock;
    MainQueue m_queue{m_clock};
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<CloudUploadManager> m_manager;
    int m_notifications = 0;
    ObserverToken m_token;
};

}  // namespace vyra::testing

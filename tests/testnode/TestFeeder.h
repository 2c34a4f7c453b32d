// Feeds one camera the way a capture path would, on a thread of its own: a
// TestPattern frame into the frame hub 15 times a second and a SineTone
// sample into the live-state table every 64 ms, paced on the monotonic clock
// against fixed deadlines so the rates hold on average. It is the test node's
// own capture kind: a local camera with no stored video device gets one.
// Start and Stop come from one controlling thread (the test node's main
// thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/CaptureSource.h"
#include "app/CaptureSourceFactory.h"
#include "testnode/SineTone.h"
#include "testnode/TestPattern.h"

namespace vyra::test {

class TestFeeder final : public CaptureSource {
public:
    static constexpr int kFramesPerSecond = 15;

    // The kind for a factory: cameras of "Type" 0 without a "LastVideoID".
    static CaptureSourceFactory::Maker Kind(int width, int height);

    TestFeeder(int cameraIndex, int width, int height);
    // Stops.
    ~TestFeeder() override;
    TestFeeder(const TestFeeder&) = delete;
    TestFeeder& operator=(const TestFeeder&) = delete;

    CaptureSource::Kind GetKind() const override { return CaptureSource::Kind::kOther; }
    void Start() override;
    // Returns once the thread has ended; nothing more reaches the camera.
    void Stop() override;
    // Never goes quiet.
    Health Check() override { return Health::kFine; }

private:
    using Time = std::chrono::steady_clock::time_point;

    void Run();

    const int m_cameraIndex;
    TestPattern m_pattern;
    SineTone m_tone;

    std::mutex m_mutex;  // guards m_stopping
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace vyra::test

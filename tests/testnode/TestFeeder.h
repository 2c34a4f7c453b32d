// Feeds one camera the way a capture path would, on a thread of its own: a
// TestPattern frame into the frame hub 15 times a second and a SineTone
// sample into the live-state table every 64 ms, paced on the monotonic clock
// against fixed deadlines so the rates hold on average. Start and Stop come
// from one controlling thread (the test node's main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testnode/SineTone.h"
#include "testnode/TestPattern.h"

namespace vyra::test {

class TestFeeder {
public:
    static constexpr int kFramesPerSecond = 15;

    TestFeeder(int cameraIndex, int width, int height);
    // Stops.
    ~TestFeeder();
    TestFeeder(const TestFeeder&) = delete;
    TestFeeder& operator=(const TestFeeder&) = delete;

    void Start();
    // Returns once the thread has ended; nothing more reaches the camera.
    void Stop();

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

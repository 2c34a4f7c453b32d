#include "testnode/TestFeeder.h"

#include <algorithm>
#include <utility>

#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"

namespace vyra::test {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::steady_clock;

constexpr auto kFrameInterval =
    duration_cast<steady_clock::duration>(microseconds(1000000 / TestFeeder::kFramesPerSecond));
// 1024 frames at 16000 Hz: exactly 64 ms.
constexpr auto kAudioInterval = duration_cast<steady_clock::duration>(
    microseconds(int64_t{1000000} * SineTone::kFramesPerSample / SineTone::kSampleRate));
// A thread that fell further behind than this (a stopped process, a busy
// machine) starts its deadlines afresh instead of sending a burst.
constexpr auto kMaxLag = std::chrono::seconds(1);

}  // namespace

CaptureSourceFactory::Maker TestFeeder::Kind(int width, int height) {
    return [width, height](int cameraIndex,
                           const CameraSettings& settings) -> std::unique_ptr<CaptureSource> {
        if (settings.type != 0 || !settings.lastVideoID.empty())
            return nullptr;
        return std::make_unique<TestFeeder>(cameraIndex, width, height);
    };
}

TestFeeder::TestFeeder(int cameraIndex, int width, int height)
    : m_cameraIndex(cameraIndex), m_pattern(width, height, cameraIndex) {}

TestFeeder::~TestFeeder() {
    Stop();
}

void TestFeeder::Start() {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void TestFeeder::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TestFeeder::Run() {
    Time nextFrame = steady_clock::now();
    Time nextAudio = nextFrame;
    for (;;) {
        {
            // A true result means stopping; a timeout with the flag still false falls through to
            // the sending.
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_until(lock, std::min(nextFrame, nextAudio),
                                  [this] { return m_stopping; }))
                return;
        }
        const Time now = steady_clock::now();
        if (now >= nextFrame) {
            FrameHub::OnVideoFrame(m_cameraIndex, m_pattern.Next());
            nextFrame += kFrameInterval;
            // A frame served 500 ms late leaves the next deadline about 433 ms behind, within the
            // limit, so the missed frames follow without sleeping. At 3 s late the deadline moves
            // to one interval from now and the missed frames are dropped.
            if (now - nextFrame > kMaxLag)
                nextFrame = now + kFrameInterval;
        }
        if (now >= nextAudio) {
            CameraStatusTable::PushAudioSample(m_cameraIndex, m_tone.Next());
            nextAudio += kAudioInterval;
            if (now - nextAudio > kMaxLag)
                nextAudio = now + kAudioInterval;
        }
    }
}

}  // namespace vyra::test

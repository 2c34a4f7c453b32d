#include "media/AlsaAudioOutput.h"

#include <alsa/asoundlib.h>
#include <syslog.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/SystemLog.h"

namespace vyra {
namespace {

// alsa-lib prints its own errors to stderr; without a sound card that would
// be a few lines on every retry. Our failures go to the system log instead.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(IgnoreAlsaError); });
}

void LogAlsaFailure(const std::string& device, const char* what, int error) {
    SystemLog::Write(LOG_WARNING, std::string("talk-back output ") + device + ": " + what + ": " +
                                      snd_strerror(error));
}

struct Block {
    uint32_t tag = 0;
    std::vector<float> frames;
};

}  // namespace

// One opened device and its writer thread.
struct AlsaAudioOutput::Opening {
    Opening(std::string deviceName, snd_pcm_t* handle, BlockDone handler)
        : device(std::move(deviceName)), pcm(handle), done(std::move(handler)) {}
    ~Opening() {
        if (writer.joinable())
            writer.join();
    }

    void Run();
    void WriteBlock(const std::vector<float>& frames);
    void Fail(const char* what, int error);

    const std::string device;
    // Used only by the writer once it runs.
    snd_pcm_t* const pcm;
    const BlockDone done;

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::deque<Block> blocks;
    bool paused = true;
    // Nothing given to the device since the last drain.
    bool drained = true;
    // Set under mutex; also read without it to cut a long block short.
    std::atomic<bool> stopping{false};

    std::atomic<bool> failed{false};
    // Set by the writer as its last step; joining it then cannot wait.
    std::atomic<bool> finished{false};
    std::thread writer;
};

void AlsaAudioOutput::Opening::Run() {
    for (;;) {
        Block block;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] {
                return stopping.load() || (paused && !drained) || (!paused && !blocks.empty());
            });
            if (stopping)
                break;
            if (paused) {
                // Let what the device holds play out, as a paused player
                // would have heard it; writing again needs a prepare.
                drained = true;
                lock.unlock();
                if (!failed)
                    snd_pcm_drain(pcm);
                continue;
            }
            block = std::move(blocks.front());
            blocks.pop_front();
            drained = false;
        }
        if (!failed)
            WriteBlock(block.frames);
        if (stopping)
            break;
        done(block.tag);
    }
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    finished = true;
}

void AlsaAudioOutput::Opening::WriteBlock(const std::vector<float>& frames) {
    const float* next = frames.data();
    snd_pcm_uframes_t left = frames.size();
    while (left > 0 && !stopping) {
        if (snd_pcm_state(pcm) == SND_PCM_STATE_SETUP) {
            const int error = snd_pcm_prepare(pcm);
            if (error < 0)
                return Fail("prepare", error);
        }
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, next, left);
        if (written < 0) {
            // An underrun after a gap in the talk is normal: prepare and go on.
            const int error = snd_pcm_recover(pcm, static_cast<int>(written), 1);
            if (error < 0)
                return Fail("write", error);
            continue;
        }
        if (written == 0) {
            snd_pcm_wait(pcm, 100);
            continue;
        }
        next += written;
        left -= static_cast<snd_pcm_uframes_t>(written);
    }
}

void AlsaAudioOutput::Opening::Fail(const char* what, int error) {
    // Later blocks are handed back unplayed so the player keeps its buffers
    // and notices the closed output on its next frame.
    LogAlsaFailure(device, what, error);
    failed = true;
}

AlsaAudioOutput::AlsaAudioOutput(std::string device) : m_device(std::move(device)) {}

AlsaAudioOutput::~AlsaAudioOutput() {
    Close();
    std::vector<std::unique_ptr<Opening>> closing;
    {
        std::lock_guard lock(m_mutex);
        closing.swap(m_closing);
    }
    // Joined without m_mutex: a writer inside BlockDone may still call Write.
    closing.clear();
}

bool AlsaAudioOutput::Open(int sampleRate, BlockDone done) {
    if (sampleRate <= 0)
        return false;
    QuietAlsaErrors();
    // The earlier opening's writer releases its device by itself, so a
    // device that allows one opening at a time may refuse this one until
    // then; the player tries again later.
    Close();

    snd_pcm_t* pcm = nullptr;
    // Non-blocking open: a device busy with another program fails at once.
    int error = snd_pcm_open(&pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0) {
        LogAlsaFailure(m_device, "open", error);
        return false;
    }
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               static_cast<unsigned>(sampleRate), 1, kDeviceLatencyMicros);
    if (error >= 0)
        error = snd_pcm_nonblock(pcm, 0);
    if (error < 0) {
        LogAlsaFailure(m_device, "set format", error);
        snd_pcm_close(pcm);
        return false;
    }

    auto opening = std::make_unique<Opening>(m_device, pcm, std::move(done));
    try {
        opening->writer = std::thread([raw = opening.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        SystemLog::Write(LOG_WARNING, "talk-back output " + m_device + ": no writer thread");
        snd_pcm_close(pcm);
        return false;
    }
    std::lock_guard lock(m_mutex);
    // Another thread may have opened meanwhile; the last opening wins.
    CloseLocked();
    m_current = std::move(opening);
    return true;
}

bool AlsaAudioOutput::Write(uint32_t tag, const void* frames, uint32_t frameCount) {
    if (frameCount > kMaxBlockFrames || (frames == nullptr && frameCount != 0))
        return false;
    Block block{tag, std::vector<float>(frameCount)};
    if (frameCount != 0)
        std::memcpy(block.frames.data(), frames, size_t{frameCount} * sizeof(float));

    std::lock_guard lock(m_mutex);
    if (!m_current)
        return false;
    Opening& opening = *m_current;
    {
        std::lock_guard openingLock(opening.mutex);
        if (opening.blocks.size() >= kMaxQueuedBlocks)
            return false;
        opening.blocks.push_back(std::move(block));
    }
    opening.wake.notify_one();
    return true;
}

void AlsaAudioOutput::Pause() {
    std::lock_guard lock(m_mutex);
    if (!m_current)
        return;
    {
        std::lock_guard openingLock(m_current->mutex);
        m_current->paused = true;
    }
    m_current->wake.notify_one();
}

void AlsaAudioOutput::Resume() {
    std::lock_guard lock(m_mutex);
    if (!m_current)
        return;
    {
        std::lock_guard openingLock(m_current->mutex);
        m_current->paused = false;
    }
    m_current->wake.notify_one();
}

void AlsaAudioOutput::Close() {
    std::lock_guard lock(m_mutex);
    CloseLocked();
}

bool AlsaAudioOutput::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_current && !m_current->failed;
}

void AlsaAudioOutput::CloseLocked() {
    if (m_current) {
        {
            std::lock_guard openingLock(m_current->mutex);
            m_current->stopping = true;
            m_current->blocks.clear();
        }
        m_current->wake.notify_one();
        m_closing.push_back(std::move(m_current));
    }
    JoinFinishedLocked();
}

void AlsaAudioOutput::JoinFinishedLocked() {
    std::erase_if(m_closing,
                  [](const std::unique_ptr<Opening>& opening) { return opening->finished.load(); });
}

}  // namespace vyra

/*
 * Checks how the talk-back player turns enqueued float frames into device blocks: three buffers, a
 * bounded queue behind them, a pause when all are back, and limited retries when the device will
 * not open. The first group drives the player through FakeOutput, where a test decides when a
 * block counts as played, and a ManualClock, so timing is exact. The second group puts a real
 * AlsaAudioOutput on ALSA's file and null devices, whose writer thread hands blocks back by
 * itself. The player keeps its state between calls, so the fixtures install the clock and remove
 * it again with the output.
 */
#include "media/AudioController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/AlsaAudioOutput.h"
#include "media/AudioOutput.h"
#include "platform/ManualClock.h"
#include "platform/SystemLog.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using std::chrono::milliseconds;
namespace Player = AudioController;

// count mono float frames first, first + 1e-4, ... at sampleRate, so every
// frame's samples can be told apart from another frame's.
AudioSample FloatFrame(int sampleRate, size_t count, float first) {
    // Values rise by 1e-4 from first, so a shifted, cut or swapped block fails a comparison of the
    // whole vector.
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = first + static_cast<float>(i) * 1e-4f;
    return AudioSample(values.data(), static_cast<uint32_t>(count * sizeof(float)),
                       AudioSample::kKindPcm, sampleRate, 1, 32, 1, 9, 4, 4);
}

std::vector<float> Floats(const AudioSample& frame) {
    // Whole floats only; leftover bytes are dropped by the division. An empty frame skips memcpy,
    // whose pointers must be valid even for a length of zero.
    std::vector<float> values(frame.Data().Length() / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), frame.Data().Data(), values.size() * sizeof(float));
    return values;
}

int64_t Micros(timeval t) {
    // Widened to 64 bits before multiplying, so seconds since the epoch cannot overflow where
    // tv_sec is 32 bits wide.
    return int64_t{t.tv_sec} * 1000000 + t.tv_usec;
}

// Records what the player asks of the device; the test hands blocks back
// itself, as the device would once it played them.
class FakeOutput final : public AudioOutput {
public:
    struct Block {
        uint32_t tag;
        std::vector<float> frames;
    };

    // The attempt is recorded before it may be refused, so opens counts failed tries too. A
    // successful open starts paused and replaces the handler, which is why a test that needs the
    // earlier one copies it first.
    bool Open(int sampleRate, BlockDone done) override {
        opens.push_back(sampleRate);
        if (failingOpens > 0) {
            --failingOpens;
            return false;
        }
        open = true;
        failed = false;
        paused = true;
        m_done = std::move(done);
        return true;
    }
    bool Write(uint32_t tag, const void* frames, uint32_t frameCount) override {
        if (!open)
            return false;
        // The frames are copied, so a test can still compare them after the player has filled the
        // same buffer again. One float per frame: the audio is mono.
        Block block{tag, std::vector<float>(frameCount)};
        std::memcpy(block.frames.data(), frames, frameCount * sizeof(float));
        blocks.push_back(std::move(block));
        return true;
    }
    void Pause() override {
        ++pauses;
        paused = true;
    }
    void Resume() override {
        ++resumes;
        paused = false;
    }
    // Blocks, handler and play position stay as they were, so a test can look at earlier blocks or
    // call the handler after a close.
    void Close() override {
        ++closes;
        open = false;
    }
    // Setting failed makes an open device look broken without a call to Close, as when it dies
    // while playing.
    bool IsOpen() const override { return open && !failed; }

    // Hands back the oldest block not yet handed back.
    void PlayOne() {
        ASSERT_LT(m_played, blocks.size());
        // The position moves on before the handler runs, because the player may write a waiting
        // frame from inside that call and so append to blocks.
        m_done(blocks[m_played++].tag);
    }
    // The size is read again on each turn, so blocks written during the hand-backs are played as
    // well and the waiting frames drain too.
    void PlayAll() {
        while (m_played < blocks.size()) PlayOne();
    }
    BlockDone Handler() const { return m_done; }

    std::vector<int> opens;
    std::vector<Block> blocks;
    // How many of the coming Open calls are refused; it counts down to zero, after which opening
    // works again.
    int failingOpens = 0;
    int pauses = 0;
    int resumes = 0;
    int closes = 0;
    bool open = false;
    bool failed = false;
    bool paused = false;

private:
    BlockDone m_done;
    // Index of the next block to hand back. Neither Open nor Close resets it, so it runs through
    // the blocks of all openings in order.
    size_t m_played = 0;
};

// Collects the log text for the lifetime of the object. The sink may be called from another thread
// than the test's, hence the mutex, and it holds a pointer to this object, so the destructor
// removes it before the lines go away.
class LogLines {
public:
    LogLines() {
        SystemLog::SetSinkForTesting([this](int, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~LogLines() { SystemLog::SetSinkForTesting({}); }

    int Count(const std::string& line) {
        std::lock_guard lock(m_mutex);
        int count = 0;
        // Matches the whole text, not a part of it.
        for (const auto& l : m_lines) count += l == line ? 1 : 0;
        return count;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class AudioControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Player::SetClockForTesting(&m_clock);
        Player::SetOutputForTesting(&m_output);
    }
    // Runs before the members are destroyed, so the player is not left holding pointers to a dead
    // output or clock.
    void TearDown() override {
        Player::SetOutputForTesting(nullptr);
        Player::SetClockForTesting(nullptr);
    }

    // Enqueues a frame and returns its samples.
    std::vector<float> Play(int sampleRate, size_t count, float first) {
        AudioSample frame = FloatFrame(sampleRate, count, first);
        // Copied out before the frame is moved into the player.
        std::vector<float> values = Floats(frame);
        Player::Enqueue(std::move(frame));
        return values;
    }

    ManualClock m_clock;
    FakeOutput m_output;
    LogLines m_log;
};

// Half a second of 4-byte mono floats is twice the rate in bytes, kept between 16384 and 327680.
// 8000 would give 16000 and is raised, 8192 and 163840 meet the bounds exactly, and 192000 is cut.
// Rates below 1 or above the maximum give 0.
TEST(AudioControllerBufferSize, HalfASecondWithinBounds) {
    const struct {
        int sampleRate;
        uint32_t bufferSize;
    } cases[] = {
        {8000, 16384},
        {8192, 16384},
        {11025, 22050},
        {44100, 88200},
        {48000, 96000},
        {163840, 327680},
        {192000, 327680},
        {Player::kMaxSampleRate, 327680},
        {0, 0},
        {-8000, 0},
        {Player::kMaxSampleRate + 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Player::BufferSizeForRate(c.sampleRate), c.bufferSize) << c.sampleRate;
}

TEST_F(AudioControllerTest, FirstFrameOpensAndPrimesOneOfThreeBuffers) {
    const std::vector<float> first = Play(44100, 441, 0.1f);

    EXPECT_EQ(m_output.opens, std::vector<int>{44100});
    Player::Format format;
    format.sampleRate = 44100;
    format.formatFlags = 41;
    format.channels = 1;
    format.bitsPerChannel = 32;
    format.bytesPerFrame = 4;
    format.bytesPerPacket = 4;
    format.framesPerPacket = 1;
    const Player::State state = Player::CurrentState();
    EXPECT_EQ(state.format, format);
    EXPECT_EQ(state.bufferSize, 88200u);
    // 88200 bytes at 4 bytes per packet. The frame itself has only 441 samples, so a buffer is
    // sent without being full.
    EXPECT_EQ(state.packetsPerBuffer, 22050u);
    EXPECT_EQ(state.idleBuffers, 2u);
    EXPECT_EQ(state.pendingFrames, 0u);
    EXPECT_TRUE(state.running);
    // The block is written and the device resumed within the one Enqueue call; playback does not
    // wait for the other two buffers to fill.
    ASSERT_EQ(m_output.blocks.size(), 1u);
    EXPECT_EQ(m_output.blocks[0].frames, first);
    EXPECT_FALSE(m_output.paused);
    EXPECT_EQ(m_log.Count("AudioController::Start() with 44100 sample rate"), 1);
    EXPECT_EQ(m_log.Count("starting queue"), 1);

    // The next two take the idle buffers; the queue keeps running.
    const std::vector<float> second = Play(44100, 441, 0.2f);
    const std::vector<float> third = Play(44100, 441, 0.3f);
    ASSERT_EQ(m_output.blocks.size(), 3u);
    EXPECT_EQ(m_output.blocks[1].frames, second);
    EXPECT_EQ(m_output.blocks[2].frames, third);
    EXPECT_EQ(Player::CurrentState().idleBuffers, 0u);
    EXPECT_EQ(m_output.resumes, 1);
    EXPECT_EQ(m_output.pauses, 0);
    EXPECT_EQ(m_output.opens.size(), 1u);
}

TEST_F(AudioControllerTest, FramesWaitForAReturnedBufferOldestFirst) {
    // Takes all three buffers, so the next two frames have to wait.
    for (int i = 0; i < 3; ++i) Play(8000, 80, 0.1f * static_cast<float>(i));
    const std::vector<float> fourth = Play(8000, 80, 0.4f);
    const std::vector<float> fifth = Play(8000, 80, 0.5f);
    EXPECT_EQ(m_output.blocks.size(), 3u);
    EXPECT_EQ(Player::CurrentState().pendingFrames, 2u);

    // The hand-back itself triggers the next write: the player fills the returned buffer from its
    // queue inside the callback. The equal tags show that the same buffer is used again.
    m_output.PlayOne();
    ASSERT_EQ(m_output.blocks.size(), 4u);
    EXPECT_EQ(m_output.blocks[3].frames, fourth);
    EXPECT_EQ(m_output.blocks[3].tag, m_output.blocks[0].tag);
    m_output.PlayOne();
    ASSERT_EQ(m_output.blocks.size(), 5u);
    EXPECT_EQ(m_output.blocks[4].frames, fifth);
    EXPECT_EQ(m_output.blocks[4].tag, m_output.blocks[1].tag);
    EXPECT_EQ(Player::CurrentState().pendingFrames, 0u);
    // A waiting frame refills a buffer at once, so the three are not idle together and the device
    // keeps running.
    EXPECT_EQ(m_output.pauses, 0);
}

TEST_F(AudioControllerTest, PausesWhenAllBuffersReturnAndResumesOnTheNextFrame) {
    Play(8000, 80, 0.1f);
    Play(8000, 80, 0.2f);
    // Only two of the three buffers were in use. The first return leaves one out, the second makes
    // all three idle, and that is the single pause.
    m_output.PlayAll();
    Player::State state = Player::CurrentState();
    EXPECT_EQ(state.idleBuffers, 3u);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(m_output.pauses, 1);
    EXPECT_TRUE(m_output.paused);

    // A handed-back buffer that is already idle changes nothing.
    m_output.Handler()(m_output.blocks[0].tag);
    EXPECT_EQ(Player::CurrentState().idleBuffers, 3u);
    EXPECT_EQ(m_output.pauses, 1);

    const std::vector<float> next = Play(8000, 80, 0.3f);
    state = Player::CurrentState();
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.idleBuffers, 2u);
    // One resume from the first frame and one from this one. The rate is unchanged, so the open
    // device is used again instead of being reopened.
    EXPECT_EQ(m_output.resumes, 2);
    EXPECT_FALSE(m_output.paused);
    EXPECT_EQ(m_output.blocks.back().frames, next);
    EXPECT_EQ(m_output.opens.size(), 1u);
    EXPECT_EQ(m_output.closes, 0);
}

TEST_F(AudioControllerTest, AFrameLongerThanTheBufferIsCutToIt) {
    // 16384 bytes hold 4096 frames at 8000 Hz.
    const std::vector<float> values = Play(8000, 5000, 0.0f);
    // One block only: the 904 samples past the end of the buffer are dropped, not carried over
    // into another one.
    ASSERT_EQ(m_output.blocks.size(), 1u);
    EXPECT_EQ(m_output.blocks[0].frames, std::vector<float>(values.begin(), values.begin() + 4096));
}

TEST_F(AudioControllerTest, EmptyFramesAndRefusedRatesAreIgnored) {
    const AudioSample cases[] = {
        AudioSample(nullptr, 0, AudioSample::kKindPcm, 8000, 1, 32, 1, 9, 4, 4),
        FloatFrame(0, 80, 0.1f),
        FloatFrame(-8000, 80, 0.1f),
        FloatFrame(Player::kMaxSampleRate + 1, 80, 0.1f),
    };
    // The checks run after each case, so they show that none of the frames opened the device,
    // joined the queue or set the last play time.
    for (const AudioSample& frame : cases) {
        Player::Enqueue(frame);
        EXPECT_TRUE(m_output.opens.empty()) << frame.SampleRate();
        EXPECT_EQ(Player::CurrentState().pendingFrames, 0u);
        EXPECT_EQ(Player::LastPlayTime().tv_sec, 0);
    }
    EXPECT_FALSE(Player::Start(0));
    EXPECT_FALSE(Player::Start(-1));
    EXPECT_TRUE(m_output.opens.empty());
}

TEST_F(AudioControllerTest, TalkBackIdentityAndLastPlayTime) {
    const uint64_t a = 7;
    const uint64_t b = 8;

    EXPECT_EQ(TalkBackConnection(), 0u);
    SetTalkBackConnection(a);
    EXPECT_EQ(TalkBackConnection(), a);
    SetTalkBackConnection(b);
    // The free function and the player report the same identity, and a later one replaces the
    // earlier.
    EXPECT_EQ(Player::CurrentConnection(), b);

    // The manual clock stands still until it is advanced, so the time read here is exactly the one
    // the next frame is stamped with.
    const timeval handedIn = Player::CurrentTime();
    PlayTalkBackAudio(FloatFrame(8000, 80, 0.1f));
    m_clock.Advance(milliseconds(2500));
    // An empty frame is not a play.
    PlayTalkBackAudio(AudioSample());
    EXPECT_EQ(Micros(TalkBackLastPlayTime()), Micros(handedIn));
    PlayTalkBackAudio(FloatFrame(8000, 80, 0.2f));
    EXPECT_EQ(Micros(TalkBackLastPlayTime()) - Micros(handedIn), 2500000);

    // A reset clears the identity and the play time, closes the device and leaves no format
    // behind, so the next frame would begin with a fresh open.
    Player::Reset();
    EXPECT_EQ(TalkBackConnection(), 0u);
    EXPECT_EQ(TalkBackLastPlayTime().tv_sec, 0);
    EXPECT_EQ(m_output.closes, 1);
    EXPECT_EQ(Player::CurrentState().format, Player::Format{});
}

// Timeline: the open at 0 ms fails, 999 ms is too early, 1000 ms tries and fails again, 1500 ms is
// too early, 2000 ms succeeds. The second is counted from the latest attempt, and exactly 1000 ms
// is enough.
TEST_F(AudioControllerTest, FailedOpenDropsTheFrameAndRetriesOncePerSecond) {
    m_output.failingOpens = 2;
    Play(8000, 80, 0.1f);
    EXPECT_EQ(m_output.opens.size(), 1u);
    // No format without a device, so a later frame tries again.
    EXPECT_EQ(Player::CurrentState().format, Player::Format{});
    EXPECT_EQ(Player::CurrentState().pendingFrames, 0u);
    // The play time is set although the frame was dropped: it tells when a playable frame was
    // handed in, not that it was heard.
    EXPECT_NE(Player::LastPlayTime().tv_sec, 0);

    m_clock.Advance(milliseconds(999));
    Play(8000, 80, 0.2f);
    EXPECT_EQ(m_output.opens.size(), 1u);
    EXPECT_EQ(Player::CurrentState().pendingFrames, 0u);

    m_clock.Advance(milliseconds(1));
    Play(8000, 80, 0.3f);  // fails again
    EXPECT_EQ(m_output.opens.size(), 2u);
    m_clock.Advance(milliseconds(500));
    Play(8000, 80, 0.4f);
    EXPECT_EQ(m_output.opens.size(), 2u);

    m_clock.Advance(milliseconds(500));
    const std::vector<float> played = Play(8000, 80, 0.5f);
    EXPECT_EQ(m_output.opens.size(), 3u);
    // A single block with the last frame's samples; those handed in while the device was missing
    // were not kept for later.
    ASSERT_EQ(m_output.blocks.size(), 1u);
    EXPECT_EQ(m_output.blocks[0].frames, played);
    EXPECT_TRUE(Player::CurrentState().running);
}

TEST_F(AudioControllerTest, PendingFramesKeepAtMostTwoSecondsDroppingTheOldest) {
    for (int i = 0; i < 3; ++i) Play(8000, 80, 0.0f);
    // 2 s at 8000 Hz is 64000 bytes: sixteen frames of 1000 samples.
    std::vector<std::vector<float>> waiting;
    for (int i = 0; i < 20; ++i) waiting.push_back(Play(8000, 1000, 0.01f * static_cast<float>(i)));
    const Player::State state = Player::CurrentState();
    // Twenty frames of 4000 bytes make 80000. Dropping the four oldest brings the queue down to
    // exactly 64000, which is still allowed.
    EXPECT_EQ(state.pendingFrames, 16u);
    EXPECT_EQ(state.pendingBytes, 64000u);

    m_output.PlayOne();
    ASSERT_EQ(m_output.blocks.size(), 4u);
    // Frames 0 to 3 were dropped, so index 4 is now the oldest and takes the returned buffer.
    EXPECT_EQ(m_output.blocks[3].frames, waiting[4]);
}

TEST_F(AudioControllerTest, AnotherRateReopensOnlyWhileEveryBufferIsIdle) {
    Play(8000, 80, 0.1f);
    // A buffer is still queued: played at the current rate.
    const std::vector<float> busy = Play(48000, 480, 0.2f);
    EXPECT_EQ(m_output.opens, std::vector<int>{8000});
    EXPECT_EQ(m_output.blocks.back().frames, busy);
    // Copied now, because the reopening below replaces the handler in the output.
    const FakeOutput::BlockDone oldHandler = m_output.Handler();
    m_output.PlayAll();
    EXPECT_EQ(Player::CurrentState().idleBuffers, 3u);

    const std::vector<float> reopened = Play(48000, 480, 0.3f);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(m_output.opens, (std::vector<int>{8000, 48000}));
    EXPECT_EQ(m_output.closes, 1);
    Player::State state = Player::CurrentState();
    EXPECT_EQ(state.format.sampleRate, 48000);
    EXPECT_EQ(state.bufferSize, 96000u);
    EXPECT_EQ(state.idleBuffers, 2u);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(m_output.blocks.back().frames, reopened);

    // A block handed back by the earlier opening is not this opening's.
    oldHandler(m_output.blocks.back().tag);
    // The tag belongs to a block that is in use right now, so the tag alone could not tell the two
    // openings apart. Had the old handler been accepted, three buffers would be idle.
    EXPECT_EQ(Player::CurrentState().idleBuffers, 2u);
}

TEST_F(AudioControllerTest, AFailedDeviceIsOpenedAgainByTheNextFrame) {
    Play(8000, 80, 0.1f);
    // The first block has not come back, yet the next frame reopens at its own rate. A broken
    // device is replaced at once, unlike a working one, which keeps its rate until the buffers are
    // idle.
    m_output.failed = true;
    const std::vector<float> next = Play(16000, 160, 0.2f);
    EXPECT_EQ(m_output.closes, 1);
    EXPECT_EQ(m_output.opens, (std::vector<int>{8000, 16000}));
    EXPECT_EQ(m_output.blocks.back().frames, next);
    EXPECT_EQ(Player::CurrentState().format.sampleRate, 16000);
}

// Waits (real time, bounded) until the writer thread has handed every
// buffer back.
bool WaitUntilAllIdle() {
    // Uses the real steady clock, since the manual one handed to the player does not move by
    // itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const Player::State state = Player::CurrentState();
        // Both parts are needed: a buffer can be back while frames still wait to fill it.
        if (state.idleBuffers == Player::kBufferCount && state.pendingFrames == 0)
            return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

std::vector<float> ReadFloats(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty and then shows up as a size mismatch in the
    // caller.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::string FileDevice(const std::filesystem::path& path) {
    // The file plugin over the null device: what the device gets, as raw bytes.
    return "file:\"" + path.string() + "\",raw";
}

class AlsaTalkBackTest : public ::testing::Test {
protected:
    // Installs only the clock. The tests here build their own AlsaAudioOutput, because the device
    // name differs from one to the next.
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        Player::SetClockForTesting(&m_clock);
    }
    void TearDown() override {
        Player::SetOutputForTesting(nullptr);
        Player::SetClockForTesting(nullptr);
    }

    test::TempFolder m_folder{"vyra-talkback"};
    ManualClock m_clock;
    LogLines m_log;
};

TEST_F(AlsaTalkBackTest, TheDeviceGetsTheEnqueuedFloats) {
    const std::filesystem::path file = m_folder.Path() / "out.raw";
    std::vector<float> expected;
    {
        AlsaAudioOutput output(FileDevice(file));
        Player::SetOutputForTesting(&output);
        // Seven frames for three buffers, so later ones may have to wait. 4096 fills a buffer
        // exactly and 1 is the shortest possible. Together they are 11708 floats or 46832 bytes,
        // below the 64000-byte queue limit, so nothing is dropped however slow the writer is.
        const size_t counts[] = {800, 1234, 4096, 1, 3000, 77, 2500};
        float first = 0.0f;
        for (const size_t count : counts) {
            AudioSample frame = FloatFrame(8000, count, first);
            const std::vector<float> values = Floats(frame);
            expected.insert(expected.end(), values.begin(), values.end());
            Player::Enqueue(std::move(frame));
            first += 0.1f;
        }
        ASSERT_TRUE(WaitUntilAllIdle());
        EXPECT_FALSE(Player::CurrentState().running);
        // Played out and paused; the next frame resumes the same device.
        AudioSample frame = FloatFrame(8000, 500, -0.5f);
        const std::vector<float> values = Floats(frame);
        expected.insert(expected.end(), values.begin(), values.end());
        Player::Enqueue(std::move(frame));
        ASSERT_TRUE(WaitUntilAllIdle());
        // Closing and destroying the output releases the device, which
        // flushes the file.
        Player::SetOutputForTesting(nullptr);
    }
    // One start for both batches: the pause between them did not close the device.
    EXPECT_EQ(m_log.Count("AudioController::Start() with 8000 sample rate"), 1);
    const std::vector<float> written = ReadFloats(file);
    // The sizes are compared first, so lost or extra samples show up as two plain numbers.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(written, expected);
}

TEST_F(AlsaTalkBackTest, ABadDeviceNameIsRetriedLater) {
    AlsaAudioOutput output("vyra_no_such_device");
    Player::SetOutputForTesting(&output);
    const std::string start = "AudioController::Start() with 8000 sample rate";

    Player::Enqueue(FloatFrame(8000, 80, 0.1f));
    // The start is logged before the outcome is known, so with a device that cannot open, this
    // line counts the attempts.
    EXPECT_EQ(m_log.Count(start), 1);
    EXPECT_FALSE(output.IsOpen());
    EXPECT_EQ(Player::CurrentState().format, Player::Format{});

    m_clock.Advance(milliseconds(500));
    Player::Enqueue(FloatFrame(8000, 80, 0.2f));
    EXPECT_EQ(m_log.Count(start), 1);

    // 500 ms plus 500 ms completes the second since the failed attempt, so this frame tries again.
    m_clock.Advance(milliseconds(500));
    Player::Enqueue(FloatFrame(8000, 80, 0.3f));
    EXPECT_EQ(m_log.Count(start), 2);
    EXPECT_EQ(Player::CurrentState().pendingFrames, 0u);
    // The output is a local and is destroyed before TearDown runs, so it has to be taken from the
    // player here.
    Player::SetOutputForTesting(nullptr);
}

TEST(AlsaAudioOutputTest, RefusesWritesItCannotTake) {
    AlsaAudioOutput output("vyra_no_such_device");
    EXPECT_FALSE(output.Open(8000, [](uint32_t) {}));
    EXPECT_FALSE(output.IsOpen());
    const float frame[4] = {};
    EXPECT_FALSE(output.Write(0, frame, 4));

    AlsaAudioOutput null("null");
    EXPECT_FALSE(null.Open(0, [](uint32_t) {}));
    // The same object opens normally after a refused rate, so a failed Open leaves it usable.
    ASSERT_TRUE(null.Open(8000, [](uint32_t) {}));
    EXPECT_TRUE(null.IsOpen());
    // One frame above the limit. The block is refused as a whole, not cut.
    std::vector<float> tooLong(AlsaAudioOutput::kMaxBlockFrames + 1);
    EXPECT_FALSE(null.Write(0, tooLong.data(), static_cast<uint32_t>(tooLong.size())));
    // Paused after Open, so blocks wait in the queue until it is full.
    for (size_t i = 0; i < AlsaAudioOutput::kMaxQueuedBlocks; ++i)
        EXPECT_TRUE(null.Write(static_cast<uint32_t>(i), frame, 4));
    // The queue is full by now, so an otherwise valid block is turned away and the caller keeps
    // the responsibility for it.
    EXPECT_FALSE(null.Write(99, frame, 4));
    null.Close();
    EXPECT_FALSE(null.IsOpen());
    EXPECT_FALSE(null.Write(0, frame, 4));
}

TEST(AlsaAudioOutputTest, HandsBlocksBackInOrderOnceResumed) {
    // The handler runs on the output's writer thread and uses these three, so they are declared
    // before the output and outlive it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> tags;
    AlsaAudioOutput output("null");
    ASSERT_TRUE(output.Open(16000, [&](uint32_t tag) {
        std::lock_guard lock(mutex);
        tags.push_back(tag);
        changed.notify_all();
    }));
    const std::vector<float> frames(1600, 0.25f);
    for (uint32_t tag = 1; tag <= 3; ++tag)
        ASSERT_TRUE(output.Write(tag, frames.data(), static_cast<uint32_t>(frames.size())));
    // Open leaves the device paused, so the three blocks are all queued before the first is
    // played.
    output.Resume();
    {
        std::unique_lock lock(mutex);
        // The predicate covers hand-backs that came before the wait began; the time limit turns a
        // stuck writer into a failure instead of a hang.
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return tags.size() == 3; }));
        EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 3}));
    }
    // Called after the lock is released, so a handler waiting for the mutex cannot hold up the
    // close.
    output.Close();
}

}  // namespace
}  // namespace vyra

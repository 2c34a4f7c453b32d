// The whole camera node from outside: vyra-testnode as a child process with
// one camera, the rendezvous test peer answering its pings (so it registers)
// and bringing test viewers in with pierce requests, and the viewers asking
// for live frames and audio and changing settings, once in the clear and
// once with a key exchange and login first. Outside decoders judge what the
// viewers collected: ffprobe the VP8 frames (as IVF), ffmpeg the Vorbis
// packets (as Ogg). The node runs on real time, so every wait is generous
// and nothing here measures speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/NetAddress.h"
#include "core/SettingsStore.h"
#include "integration/NodeViewerTest.h"
#include "peers/RendezvousPeer.h"
#include "peers/TestViewer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"
#include "support/ToneAnalysis.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using namespace test;
using test::RendezvousPeer;
using test::RunCommand;
using test::TestViewer;
using Bytes = std::vector<uint8_t>;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kFrameCount = 30;
constexpr int32_t kChangedSensitivity = 40;
// The node's picture, and the line caps of a high-resolution camera for full
// and reduced frames.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFullLines = 640;
constexpr int kReducedLines = 320;
// The node's tone.
constexpr int kToneRate = 16000;
constexpr double kToneHz = 440.0;

std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// What a size rule leaves of the node's picture: capped at lines, the width
// kept in proportion and even.
std::pair<uint32_t, uint32_t> ExpectedSize(int lines) {
    if (kHeight <= lines)
        return {kWidth, kHeight};
    return {static_cast<uint32_t>((int64_t{kWidth} * lines / kHeight) & ~int64_t{1}),
            static_cast<uint32_t>(lines)};
}

class EndToEndTest : public test::NodeViewerTest {
protected:
    // ffprobe's decoding of the IVF file: codec, size and frames read, and
    // whether the first frame is a key frame.
    void ExpectDecodable(const std::filesystem::path& file, std::pair<uint32_t, uint32_t> size,
                         int frames) {
        const test::CommandResult stream = RunCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
            Quoted(file) + " 2>&1");
        EXPECT_EQ(stream.exitCode, 0);
        EXPECT_EQ(stream.output, "codec_name=vp8\nwidth=" + std::to_string(size.first) +
                                     "\nheight=" + std::to_string(size.second) +
                                     "\nnb_read_frames=" + std::to_string(frames) + "\n")
            << "anything else is a decoding complaint";
        const test::CommandResult first = RunCommand(
            "ffprobe -v error -select_streams v:0 -read_intervals '%+#1' -show_entries "
            "frame=key_frame -of csv=p=0 " +
            Quoted(file) + " 2>&1");
        EXPECT_EQ(first.output, "1\n");
    }
};

TEST_P(EndToEndTest, ViewerGetsDecodableFramesOfBothSizesAndTheLiveTone) {
    TestViewer* viewer = AddViewer();
    ASSERT_NE(viewer, nullptr);

    // Full frames with live audio on: the first is served at once and
    // switches the audio on.
    ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, true, kFrameCount, true));
    const std::vector<TestViewer::VideoFrame> full = viewer->VideoFrames();
    viewer->VideoFrames().clear();
    ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, false, kFrameCount, std::nullopt));
    const std::vector<TestViewer::VideoFrame> reduced = viewer->VideoFrames();
    EXPECT_FALSE(viewer->GotFin());

    // With a key, every frame came inside the envelope.
    size_t images = 0;
    for (const TestViewer::SessionMessage& m : viewer->SessionMessages()) {
        if (m.bytes.empty() ||
            (m.bytes[0] != TestViewer::kImage && m.bytes[0] != TestViewer::kFullImage))
            continue;
        ++images;
        EXPECT_EQ(m.enveloped, GetParam().keyed);
    }
    EXPECT_EQ(images, 2u * kFrameCount);

    // --- Video ---
    const struct {
        const char* name;
        const std::vector<TestViewer::VideoFrame>& frames;
        bool full;
        std::pair<uint32_t, uint32_t> size;
    } streams[] = {
        {"full", full, true, ExpectedSize(kFullLines)},
        {"reduced", reduced, false, ExpectedSize(kReducedLines)},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        ASSERT_EQ(stream.frames.size(), static_cast<size_t>(kFrameCount));
        EXPECT_TRUE(stream.frames.front().IsKeyFrame()) << "a stream starts with a key frame";
        for (const TestViewer::VideoFrame& frame : stream.frames) {
            EXPECT_EQ(frame.full, stream.full);
            EXPECT_EQ(std::make_pair(frame.width, frame.height), stream.size);
            EXPECT_FALSE(frame.vp8.empty());
        }
        const std::filesystem::path file = m_folder.Path() / (std::string(stream.name) + ".ivf");
        ASSERT_TRUE(TestViewer::WriteIvf(file, stream.frames));
        ExpectDecodable(file, stream.size, kFrameCount);
    }

    // --- Audio ---
    const std::vector<Bytes>& headers = viewer->AudioHeaders();
    ASSERT_EQ(headers.size(), 3u);
    const std::vector<TestViewer::AudioFrame>& audio = viewer->AudioFrames();
    ASSERT_GT(audio.size(), 10u) << "about two seconds of live audio";
    EXPECT_EQ(viewer->GetStats().audioFramesRefused, 0u);
    EXPECT_EQ(audio.front().sequence, 0) << "a session numbers its audio from 0";
    const uint8_t marker = GetParam().keyed ? TestViewer::kEncryptedAudio : TestViewer::kPlainAudio;
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        const TestViewer::AudioFrame& frame = audio[i];
        EXPECT_EQ(frame.marker, marker);
        EXPECT_EQ(frame.kind, 3);
        EXPECT_EQ(frame.sampleRate, kToneRate);
        EXPECT_EQ(frame.channels, 1);
        if (i > 0) {
            EXPECT_GT(frame.sequence, audio[i - 1].sequence);
        }
        if (GetParam().keyed) {
            // A padded cipher text: whole AES blocks, longer than the packet.
            EXPECT_EQ(frame.wireLength % 16, 0u);
            EXPECT_GT(frame.wireLength, frame.payload.size());
        } else {
            EXPECT_EQ(frame.wireLength, frame.payload.size());
        }
    }
    const std::filesystem::path ogg = m_folder.Path() / "live.ogg";
    ASSERT_TRUE(TestViewer::WriteOgg(ogg, headers, audio));
    const test::CommandResult stream = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
        "-of default=noprint_wrappers=1 " +
        Quoted(ogg) + " 2>&1");
    EXPECT_EQ(stream.output, "codec_name=vorbis\nsample_rate=16000\nchannels=1\n");
    std::vector<int16_t> samples;
    ASSERT_NO_FATAL_FAILURE(DecodeOgg(ogg, samples));
    EXPECT_GT(samples.size(), static_cast<size_t>(kToneRate)) << "over a second of sound";
    EXPECT_NEAR(ToneFrequency(samples, kToneRate), kToneHz, 5.0);
    EXPECT_GT(Rms(samples), 2000.0) << "a tone at a quarter of full scale, not silence";
}

TEST_P(EndToEndTest, ControlMessagesReachTheCameraAndItsOtherViewers) {
    TestViewer* changer = AddViewer();
    ASSERT_NE(changer, nullptr);
    TestViewer* other = AddViewer(11);
    ASSERT_NE(other, nullptr);

    // The opening: the stored settings and "not recording".
    for (TestViewer* viewer : {changer, other}) {
        ASSERT_EQ(viewer->SourceSettingsReceived().size(), 1u);
        const TestViewer::SourceSettings& s = viewer->SourceSettingsReceived().front();
        EXPECT_TRUE(s.detectMotion);
        EXPECT_EQ(s.motionSensitivityMin, 0);
        EXPECT_EQ(s.motionSensitivityMax, 56);
        EXPECT_EQ(s.motionSensitivity, kStoredSensitivity);
        EXPECT_EQ(s.soundSensitivityMin, 0);
        EXPECT_EQ(s.soundSensitivityMax, 100);
        EXPECT_EQ(s.description, kDescription);
        EXPECT_EQ(viewer->RecordingStates(), std::vector<uint32_t>{0});
        EXPECT_EQ(viewer->GetStats().appMessagesRefused, 0u);
    }

    // A change with a grid and a schedule item, so every part of both
    // layouts travels.
    TestViewer::SourceSettings changed = changer->SourceSettingsReceived().front();
    changed.motionSensitivity = kChangedSensitivity;
    changed.detectSound = true;
    changed.soundSensitivity = 70;
    changed.zoneGrids = {{4, {0, 5, 15}}};
    changed.schedule = {{-3, 7, 30, true, false, true, false}};
    changer->SendSourceSettings(changed);
    ASSERT_TRUE(Pump([&] { return other->SourceSettingsReceived().size() == 2; }))
        << "the other viewer is told";
    EXPECT_EQ(other->SourceSettingsReceived().back(), changed);
    PumpFor(1500ms);
    EXPECT_EQ(changer->SourceSettingsReceived().size(), 1u) << "the change is not echoed back";
    EXPECT_EQ(other->SourceSettingsReceived().size(), 2u);

    // Recording: the toggling viewer hears at once, the other on the next turn.
    for (const uint32_t state : {1u, 0u}) {
        SCOPED_TRACE(state);
        const size_t before = changer->RecordingStates().size();
        changer->ToggleRecording();
        ASSERT_TRUE(Pump([&] {
            return changer->RecordingStates().size() > before &&
                   other->RecordingStates().size() > before;
        }));
        EXPECT_EQ(changer->RecordingStates().back(), state);
        EXPECT_EQ(other->RecordingStates().back(), state);
    }

    // Detection status on subscription: the moving picture trips motion
    // detection, which is on.
    changer->RequestDetectionStatus(true);
    ASSERT_TRUE(Pump([&] {
        const std::vector<uint32_t>& bits = changer->DetectionStatuses();
        return std::find(bits.begin(), bits.end(), 1u) != bits.end();
    })) << "no motion reported";
    for (const uint32_t bits : changer->DetectionStatuses()) EXPECT_LE(bits, 1u) << "no sound bit";
    EXPECT_TRUE(other->DetectionStatuses().empty()) << "only a subscriber hears";

    // Pan/tilt has no reply; both sessions go on serving frames after it.
    changer->SendPtz(1);
    changer->SendPtz(-1);
    for (TestViewer* viewer : {changer, other}) {
        ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, true, 1, std::nullopt));
        EXPECT_FALSE(viewer->GotFin());
        EXPECT_EQ(viewer->GetStats().appMessagesRefused, 0u);
    }

    // Saved: the defaults file the node writes on its way out has the change.
    for (const auto& viewer : m_viewers) viewer->Close();
    ASSERT_TRUE(m_node->Signal(SIGTERM));
    ASSERT_EQ(m_node->WaitForExit(kExitWait), std::optional<int>(0));
    std::ifstream in(Defaults());
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(document.is_object());
    ASSERT_TRUE(document.contains("Cameras") && document["Cameras"].is_array() &&
                !document["Cameras"].empty());
    const nlohmann::json& camera = document["Cameras"][0];
    EXPECT_EQ(camera.value("MotionDetectionSensitivity", -1), kChangedSensitivity);
    EXPECT_EQ(camera.value("SoundDetectionSensitivity", -1), 70);
    EXPECT_EQ(camera.value("DetectSound", false), true);
}

INSTANTIATE_TEST_SUITE_P(Sessions, EndToEndTest,
                         ::testing::Values(PlainMode(), Mode{"keyed", 1, true}), ModeName);

}  // namespace
}  // namespace vyra

#include "capture/RTSPCaptureSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "core/Notifications.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/OfflineImage.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

constexpr int kCamera = 2;
// Nothing listens on port 1: every run fails to open at once.
constexpr const char* kDeadUrl = "rtsp://127.0.0.1:1/live";

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// --- URLs ---

TEST(RTSPCaptureSessionUrlTest, StreamAndOnvifUrls) {
    struct Case {
        const char* url;
        const char* login;
        const char* password;
        const char* stream;
        const char* onvif;
    };
    const Case cases[] = {
        // Host and path only: the scheme is put in front, port 554, ONVIF on 80.
        {"192.168.1.20/live/ch0", "admin", "secret",
         "rtsp://admin:secret@192.168.1.20:554/live/ch0", "http://192.168.1.20:80"},
        // Its own port and a query; no password anywhere gives ":@".
        {"rtsp://cam.local:8554/h264?channel=1&subtype=0", "viewer", "",
         "rtsp://viewer:@cam.local:8554/h264?channel=1&subtype=0", "http://cam.local:8554"},
        // No credentials at all.
        {"rtsp://10.0.0.9/stream", "", "", "rtsp://:@10.0.0.9:554/stream", "http://10.0.0.9:80"},
        // The URL's own credentials when the settings have none; settings win.
        {"rtsp://bob:pw@10.0.0.9/s", "", "", "rtsp://bob:pw@10.0.0.9:554/s", "http://10.0.0.9:80"},
        {"rtsp://bob:pw@10.0.0.9/s", "alice", "", "rtsp://alice:pw@10.0.0.9:554/s",
         "http://10.0.0.9:80"},
        // Characters that would move the host are percent-encoded.
        {"rtsp://10.0.0.9/s", "ad:min", "p/a@ss?w#",
         "rtsp://ad%3Amin:p%2Fa%40ss%3Fw%23@10.0.0.9:554/s", "http://10.0.0.9:80"},
        // A raw "@" in the URL's password stays in the password.
        {"rtsp://u:p@ss@10.0.0.9:7070/s", "", "", "rtsp://u:p%40ss@10.0.0.9:7070/s",
         "http://10.0.0.9:7070"},
        // Encoded URL credentials are decoded once and encoded again.
        {"rtsp://u:a%2Fb@10.0.0.9/s", "", "", "rtsp://u:a%2Fb@10.0.0.9:554/s",
         "http://10.0.0.9:80"},
        // No path; IPv6 host.
        {"rtsp://10.0.0.9", "u", "p", "rtsp://u:p@10.0.0.9:554", "http://10.0.0.9:80"},
        {"rtsp://[fe80::1]:8554/s", "u", "p", "rtsp://u:p@[fe80::1]:8554/s",
         "http://[fe80::1]:8554"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CameraSettings settings;
        settings.mjpegURL = c.url;
        settings.mjpegLogin = c.login;
        settings.mjpegPass = c.password;
        EXPECT_EQ(std::optional<std::string>(c.stream), RTSPCaptureSession::StreamUrl(settings));
        const auto parts = RTSPCaptureSession::ParseUrl(RTSPCaptureSession::WithRtspScheme(c.url));
        ASSERT_TRUE(parts);
        EXPECT_EQ(c.onvif, RTSPCaptureSession::OnvifBaseUrl(*parts));
    }
}

TEST(RTSPCaptureSessionUrlTest, SchemeIsAddedOnlyWhenMissing) {
    EXPECT_EQ("rtsp://cam/live", RTSPCaptureSession::WithRtspScheme("cam/live"));
    EXPECT_EQ("rtsp://cam/live", RTSPCaptureSession::WithRtspScheme("rtsp://cam/live"));
    // Contained anywhere counts, as the saved URLs were always checked.
    EXPECT_EQ("x-rtsp://cam", RTSPCaptureSession::WithRtspScheme("x-rtsp://cam"));
}

TEST(RTSPCaptureSessionUrlTest, UnusableUrlsAreRefused) {
    for (const char* url : {"rtsp://", "rtsp:///path", "rtsp://u:p@/path", "cam/live",
                            "rtsp://host:0/s", "rtsp://host:65536/s", "rtsp://host:8a/s",
                            "rtsp://[fe80::1/s", "rtsp://host/a\r\nInjected: 1"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(RTSPCaptureSession::ParseUrl(url));
    }
    EXPECT_FALSE(RTSPCaptureSession::ParseUrl("rtsp://host/" + std::string(2000, 'a')));
}

// --- Pictures ---

// A hand-made frame over caller-owned planes.
struct PlanarFrame {
    PlanarFrame(AVPixelFormat format, int width, int height, std::vector<int> linesizes,
                std::vector<int> rows)
        : frame(av_frame_alloc()) {
        frame->format = format;
        frame->width = width;
        frame->height = height;
        for (size_t i = 0; i < linesizes.size(); ++i) {
            planes.emplace_back(static_cast<size_t>(linesizes[i]) * rows[i], uint8_t{0xEE});
            frame->linesize[i] = linesizes[i];
        }
        for (size_t i = 0; i < planes.size(); ++i) frame->data[i] = planes[i].data();
    }
    std::vector<std::vector<uint8_t>> planes;
    Frame frame;
};

uint8_t Pattern(int plane, int row, int column) {
    return static_cast<uint8_t>((plane * 71 + row * 13 + column * 7) % 200);
}

TEST(RTSPCaptureSessionPictureTest, PlanarPictureIsCopiedRowByRowAtItsLineSizes) {
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        SCOPED_TRACE(format);
        PlanarFrame input(format, 1280, 720, {1312, 656, 656}, {720, 360, 360});
        const int widths[] = {1280, 640, 640};
        const int heights[] = {720, 360, 360};
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < heights[plane]; ++row)
                for (int column = 0; column < widths[plane]; ++column)
                    input.planes[plane][static_cast<size_t>(row) * input.frame->linesize[plane] +
                                        column] = Pattern(plane, row, column);
        SwsContext* scaler = nullptr;
        const PixelBuffer image = RTSPCaptureSession::PictureFromFrame(*input.frame, scaler);
        EXPECT_EQ(nullptr, scaler);
        ASSERT_EQ(1280, image.Width());
        ASSERT_EQ(720, image.Height());
        ASSERT_EQ(1280u * 720 * 3 / 2, image.DataSize());
        // FFmpeg's planes are Y, Cb, Cr; the buffer's Cb is UPlane, Cr VPlane.
        const uint8_t* targets[] = {image.YPlane(), image.UPlane(), image.VPlane()};
        int mismatches = 0;
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < heights[plane]; ++row)
                for (int column = 0; column < widths[plane]; ++column)
                    mismatches +=
                        targets[plane][static_cast<size_t>(row) * widths[plane] + column] !=
                        Pattern(plane, row, column);
        EXPECT_EQ(0, mismatches);
    }
}

constexpr uint8_t kY = 100, kCb = 60, kCr = 190;

TEST(RTSPCaptureSessionPictureTest, OtherFormatsAreConvertedTo420) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    struct Case {
        AVPixelFormat format;
        std::vector<int> linesizes;
        std::vector<int> rows;
        std::function<void(PlanarFrame&)> fill;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV444P,
         {kWidth, kWidth, kWidth},
         {kHeight, kHeight, kHeight},
         [](PlanarFrame& f) {
             std::fill(f.planes[0].begin(), f.planes[0].end(), kY);
             std::fill(f.planes[1].begin(), f.planes[1].end(), kCb);
             std::fill(f.planes[2].begin(), f.planes[2].end(), kCr);
         }},
        {AV_PIX_FMT_NV12,
         {kWidth + 16, kWidth + 16},
         {kHeight, kHeight / 2},
         [](PlanarFrame& f) {
             std::fill(f.planes[0].begin(), f.planes[0].end(), kY);
             for (size_t i = 0; i < f.planes[1].size(); ++i)
                 f.planes[1][i] = i % 2 == 0 ? kCb : kCr;
         }},
    };
    SwsContext* scaler = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        PlanarFrame input(c.format, kWidth, kHeight, c.linesizes, c.rows);
        c.fill(input);
        const PixelBuffer image = RTSPCaptureSession::PictureFromFrame(*input.frame, scaler);
        ASSERT_EQ(kWidth, image.Width());
        ASSERT_EQ(kHeight, image.Height());
        const auto near = [](const uint8_t* plane, int count, uint8_t value) {
            for (int i = 0; i < count; ++i)
                if (std::abs(plane[i] - value) > 2)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(image.YPlane(), image.LumaSize(), kY));
        EXPECT_TRUE(near(image.UPlane(), image.ChromaSize(), kCb));
        EXPECT_TRUE(near(image.VPlane(), image.ChromaSize(), kCr));
    }
    EXPECT_NE(nullptr, scaler);
    sws_freeContext(scaler);
}

TEST(RTSPCaptureSessionPictureTest, BadSizesAndFormatsAreRefused) {
    struct Case {
        AVPixelFormat format;
        int width;
        int height;
        std::vector<int> linesizes;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 8193, 16, {8193, 4097, 4097}},
        {AV_PIX_FMT_YUV420P, 16, 8194, {16, 8, 8}},
        {AV_PIX_FMT_YUV420P, 0, 16, {16, 8, 8}},
        {AV_PIX_FMT_YUV420P, 16, -2, {16, 8, 8}},
        // Line sizes shorter than the rows.
        {AV_PIX_FMT_YUV420P, 16, 16, {8, 8, 8}},
        {AV_PIX_FMT_YUV420P, 16, 16, {16, 4, 8}},
        {AV_PIX_FMT_NONE, 16, 16, {16, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Planes only as large as small sizes need: a refused size must not
        // be read at all.
        PlanarFrame input(c.format, c.width, c.height, c.linesizes, {16, 8, 8});
        SwsContext* scaler = nullptr;
        EXPECT_EQ(0u, RTSPCaptureSession::PictureFromFrame(*input.frame, scaler).DataSize());
        sws_freeContext(scaler);
    }
}

// --- Audio ---

Frame AudioFrame(AVSampleFormat format, int rate, int channels, int samples, int planeBytes) {
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->sample_rate = rate;
    if (channels > 0)
        av_channel_layout_default(&frame->ch_layout, channels);
    frame->nb_samples = samples;
    if (planeBytes > 0) {
        frame->buf[0] = av_buffer_allocz(static_cast<size_t>(planeBytes));
        frame->data[0] = frame->buf[0]->data;
        frame->extended_data = frame->data;
        frame->linesize[0] = planeBytes;
    }
    return frame;
}

TEST(RTSPCaptureSessionAudioTest, FramesWithoutUsableSamplesAreSkipped) {
    struct Case {
        const char* what;
        AVSampleFormat format;
        int rate;
        int channels;
        int samples;
        int planeBytes;
    };
    const Case cases[] = {
        {"no samples", AV_SAMPLE_FMT_S16, 8000, 1, 0, 320},
        {"no channels", AV_SAMPLE_FMT_S16, 8000, 0, 160, 320},
        {"no rate", AV_SAMPLE_FMT_S16, 0, 1, 160, 320},
        {"float", AV_SAMPLE_FMT_FLT, 8000, 1, 160, 640},
        {"planar", AV_SAMPLE_FMT_S16P, 8000, 2, 160, 320},
        {"plane too short", AV_SAMPLE_FMT_S16, 8000, 2, 160, 320},
        {"no plane", AV_SAMPLE_FMT_S16, 8000, 1, 160, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame frame = AudioFrame(c.format, c.rate, c.channels, c.samples, c.planeBytes);
        EXPECT_FALSE(RTSPCaptureSession::AudioSampleFromFrame(*frame));
    }
}

TEST(RTSPCaptureSessionAudioTest, StereoFrameKeepsItsFormatUntilReduced) {
    const Frame frame = AudioFrame(AV_SAMPLE_FMT_S16, 16000, 2, 4, 64);
    const int16_t samples[] = {1000, -5, -16384, 7, 16384, 9, 0, 11};
    std::memcpy(frame->data[0], samples, sizeof samples);
    auto sample = RTSPCaptureSession::AudioSampleFromFrame(*frame);
    ASSERT_TRUE(sample);
    EXPECT_EQ(0, sample->Kind());
    EXPECT_EQ(16000, sample->SampleRate());
    EXPECT_EQ(2, sample->Channels());
    EXPECT_EQ(16, sample->BitsPerChannel());
    EXPECT_EQ(4, sample->BytesPerFrame());
    EXPECT_EQ(4, sample->BytesPerPacket());
    EXPECT_EQ(1, sample->FramesPerPacket());
    EXPECT_EQ(12, sample->FormatFlags());
    // The plane's padding is not taken.
    EXPECT_EQ(sizeof samples, sample->Data().Length());
    sample->ToMonoFloat();
    ASSERT_EQ(4u * 4, sample->Data().Length());
    const auto* floats = reinterpret_cast<const float*>(sample->Data().Data());
    EXPECT_FLOAT_EQ(1000.0f / 32768, floats[0]);
    EXPECT_FLOAT_EQ(-0.5f, floats[1]);
    EXPECT_FLOAT_EQ(0.5f, floats[2]);
    EXPECT_FLOAT_EQ(0.0f, floats[3]);
}

TEST(RTSPCaptureSessionAudioTest, MulawFrameBecomes8kHzMonoFloat) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    ASSERT_NE(nullptr, codec);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    ASSERT_EQ(0, avcodec_open2(context, codec, nullptr));
    // 0xFF is silence, 0x80 the largest positive value (32124).
    std::vector<uint8_t> bytes(160, 0xFF);
    bytes[10] = 0x80;
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(0, av_new_packet(packet, static_cast<int>(bytes.size())));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    ASSERT_EQ(0, avcodec_send_packet(context, packet));
    Frame frame(av_frame_alloc());
    ASSERT_EQ(0, avcodec_receive_frame(context, frame.get()));
    auto sample = RTSPCaptureSession::AudioSampleFromFrame(*frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    ASSERT_TRUE(sample);
    sample->ToMonoFloat();
    EXPECT_EQ(8000, sample->SampleRate());
    EXPECT_EQ(1, sample->Channels());
    EXPECT_EQ(32, sample->BitsPerChannel());
    ASSERT_EQ(160u * 4, sample->Data().Length());
    const auto* floats = reinterpret_cast<const float*>(sample->Data().Data());
    EXPECT_FLOAT_EQ(0.0f, floats[0]);
    EXPECT_FLOAT_EQ(32124.0f / 32768, floats[10]);
}

// --- Sessions (against a port where nothing listens) ---

class RTSPCaptureSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
        FrameHub::ClearAll();
        SaveUrl(kDeadUrl, "admin", "Top/Secret@1");
        SystemLog::SetSinkForTesting([this](int, std::string_view line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.emplace_back(line);
        });
    }
    void TearDown() override {
        m_session.reset();
        SystemLog::SetSinkForTesting({});
        FrameHub::ClearAll();
    }

    void SaveUrl(const std::string& url, const std::string& login, const std::string& password) {
        CameraSettings settings(kCamera);
        settings.type = 1;
        settings.mjpegType = 2;
        settings.mjpegURL = url;
        settings.mjpegLogin = login;
        settings.mjpegPass = password;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
    }
    RTSPCaptureSession& MakeSession() {
        m_session = std::make_unique<RTSPCaptureSession>(kCamera, m_queue, m_clock);
        m_session->SetPanTiltSinkForTesting([this](int command) { m_commands.push_back(command); });
        return *m_session;
    }
    // Starts (or restarts through the watchdog) and lets the failing run end.
    void Settle() { m_session->WaitUntilIdle(); }
    void Ptz(int camera, int direction) {
        NotificationCenter::Default().Post(PTZNotification(camera, direction));
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "rtsp-session-test"};
    MainQueue m_queue{m_clock};
    std::unique_ptr<RTSPCaptureSession> m_session;
    std::vector<int> m_commands;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

TEST_F(RTSPCaptureSessionTest, FailedOpenIsReportedWithoutCredentials) {
    SaveUrl("127.0.0.1:1/live", "admin", "Top/Secret@1");
    RTSPCaptureSession& session = MakeSession();
    session.Start();
    Settle();
    // The scheme is saved in front of a bare host and path.
    EXPECT_EQ("rtsp://127.0.0.1:1/live", CameraSettings(kCamera).mjpegURL);
    const std::string error = CameraStatusTable::GetNetworkCameraError(kCamera);
    EXPECT_EQ(0u, error.rfind("openInputStreamWithURL ERROR - \"", 0)) << error;
    // A run that could not open stays "running" until the watchdog sees silence.
    EXPECT_FALSE(session.IsStopped());
    bool sawError = false;
    for (const std::string& line : Log()) {
        EXPECT_EQ(std::string::npos, line.find("Secret")) << line;
        EXPECT_EQ(std::string::npos, line.find("127.0.0.1")) << line;
        sawError = sawError || line == error;
    }
    EXPECT_TRUE(sawError);
}

TEST_F(RTSPCaptureSessionTest, WatchdogDeclaresSilenceOfflineThenRestarts) {
    RTSPCaptureSession& session = MakeSession();
    session.Start();
    Settle();
    EXPECT_EQ(m_clock.Monotonic(), session.LastReceivedData());
    m_clock.Advance(10s);
    session.CheckStatus();
    EXPECT_FALSE(session.IsStopped());
    EXPECT_EQ(0u, FrameHub::LatestJpeg(kCamera).Length());

    m_clock.Advance(1ms);
    session.CheckStatus();
    EXPECT_TRUE(session.IsStopped());
    const ByteBuffer offline = LoadOfflineImage();
    ASSERT_GT(offline.Length(), 0u);
    EXPECT_TRUE(IsOfflineImage(FrameHub::LatestJpeg(kCamera)));

    // The next tick starts a new run, its silence counted from now.
    m_clock.Advance(10s);
    session.CheckStatus();
    EXPECT_FALSE(session.IsStopped());
    EXPECT_EQ(m_clock.Monotonic(), session.LastReceivedData());
    Settle();

    // A session its owner stopped stays stopped.
    session.Stop();
    session.CheckStatus();
    EXPECT_TRUE(session.IsStopped());
}

TEST_F(RTSPCaptureSessionTest, PanTiltReachesOnlyItsOwnCameraOncePerCommand) {
    RTSPCaptureSession& session = MakeSession();
    Ptz(kCamera, 1);  // not started: no observer yet
    session.Start();
    Settle();
    Ptz(kCamera + 1, 1);
    Ptz(kCamera, 1);
    Ptz(kCamera, 2);
    Ptz(kCamera, 3);
    Ptz(kCamera, 4);
    Ptz(kCamera, 0);
    Ptz(kCamera, 5);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), m_commands);

    // Two watchdog restarts (silence, restart, twice) and a direct Start.
    for (int restart = 0; restart < 2; ++restart) {
        m_clock.Advance(11s);
        session.CheckStatus();
        ASSERT_TRUE(session.IsStopped());
        session.CheckStatus();
        ASSERT_FALSE(session.IsStopped());
        Settle();
    }
    session.Start();
    Settle();
    m_commands.clear();
    Ptz(kCamera, 4);
    EXPECT_EQ((std::vector<int>{3}), m_commands);

    session.Stop();
    Ptz(kCamera, 1);
    EXPECT_EQ((std::vector<int>{3}), m_commands);
}

TEST_F(RTSPCaptureSessionTest, OnvifClientIsMadeOnlyForTheCurrentRun) {
    RTSPCaptureSession& session = MakeSession();
    session.Start();
    Settle();
    session.Stop();
    m_queue.RunPending();
    EXPECT_FALSE(session.HasSOAPManager());

    // A run the watchdog stopped before its block ran gets no client; the
    // next run does.
    session.Start();
    Settle();
    m_clock.Advance(11s);
    session.CheckStatus();
    ASSERT_TRUE(session.IsStopped());
    m_queue.RunPending();
    EXPECT_FALSE(session.HasSOAPManager());
    session.CheckStatus();
    Settle();
    m_queue.RunPending();
    EXPECT_TRUE(session.HasSOAPManager());
    session.Stop();
    EXPECT_FALSE(session.HasSOAPManager());
}

}  // namespace
}  // namespace vyra

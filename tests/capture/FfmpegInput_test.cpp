#include "capture/FfmpegInput.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "capture/FfmpegDecoder.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace vyra {
namespace {

// An endless 64x48 test picture at 15 frames a second, or one that ends
// after duration seconds.
std::string TestSource(const std::string& duration = "") {
    return "testsrc2=size=64x48:rate=15" + (duration.empty() ? "" : ":duration=" + duration);
}

class FfmpegInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { avdevice_register_all(); }

    // Opens a lavfi graph; the input stops once m_stop is set.
    void OpenLavfi(FfmpegInput& input, const std::string& graph) {
        ASSERT_EQ(0, input.Open(graph, av_find_input_format("lavfi"), nullptr, false));
        ASSERT_TRUE(input.IsOpen());
    }
    FfmpegInput MakeInput() {
        return FfmpegInput([this] { return m_stop.load(); });
    }

    std::atomic<bool> m_stop{false};
};

TEST_F(FfmpegInputTest, AnInputThatCannotBeOpenedGivesFfmpegsError) {
    FfmpegInput input([] { return false; });
    const int opened = input.Open("/nonexistent/clip.mkv", nullptr, nullptr, false);
    EXPECT_EQ(AVERROR(ENOENT), opened);
    EXPECT_FALSE(input.IsOpen());
    EXPECT_EQ("No such file or directory", FfmpegInput::ErrorText(opened));
}

TEST_F(FfmpegInputTest, AStopAbandonsAnOpeningThatWaitsForThePeer) {
    // A listening socket that never answers: the RTSP opening waits for
    // its reply.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live";

    std::atomic<int> asked{0};
    // The stop comes while the opening waits.
    FfmpegInput input([&asked] { return ++asked > 3; });
    const int opened = input.Open(url, nullptr, nullptr, false);
    // Without a socket time-out only the stop ends the wait (RTSP words
    // the abandoned reply as invalid data).
    EXPECT_LT(opened, 0);
    EXPECT_FALSE(input.IsOpen());
    EXPECT_GT(asked.load(), 3);
    close(listener);
}

TEST_F(FfmpegInputTest, TheReadLoopEndsAsTheHandlerTheInputOrTheStopSays) {
    struct Case {
        const char* name;
        std::string graph;
        int answerAtThird;  // what the handler says to the third packet
        bool stopAtThird;   // or the stop comes while it handles it
        int ended;
        int seen;
    };
    const Case cases[] = {
        {"the handler stops", TestSource(), FfmpegInput::kStop, false, 0, 3},
        {"the handler fails", TestSource(), AVERROR(EIO), false, AVERROR(EIO), 3},
        {"a stop ends the loop quietly", TestSource(), FfmpegInput::kGoOn, true, 0, 3},
        // 0.2 s at 15 fps: three pictures, then the end.
        {"the input ends", TestSource("0.2"), FfmpegInput::kGoOn, false, AVERROR_EOF, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_stop = false;
        FfmpegInput input = MakeInput();
        ASSERT_NO_FATAL_FAILURE(OpenLavfi(input, c.graph));
        const int stream = input.FirstStream(AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(0, stream);
        EXPECT_EQ(-1, input.FirstStream(AVMEDIA_TYPE_AUDIO));
        int seen = 0;
        const int ended = input.ReadPackets([&](AVPacket& packet) {
            EXPECT_EQ(stream, packet.stream_index);
            EXPECT_GT(packet.size, 0);
            if (++seen < 3)
                return FfmpegInput::kGoOn;
            if (c.stopAtThird)
                m_stop = true;
            return c.answerAtThird;
        });
        EXPECT_EQ(c.ended, ended) << FfmpegInput::ErrorText(ended);
        EXPECT_EQ(c.seen, seen);
    }
}

TEST_F(FfmpegInputTest, TheDecoderHandsOnFramesAndNamesTheStepThatFailed) {
    FfmpegInput input = MakeInput();
    ASSERT_NO_FATAL_FAILURE(OpenLavfi(input, TestSource()));
    FfmpegDecoder decoder;
    ASSERT_TRUE(input.OpenDecoder(0, decoder).Ok());
    EXPECT_TRUE(decoder.IsOpen());
    EXPECT_EQ(AV_CODEC_ID_RAWVIDEO, decoder.CodecId());

    int frames = 0;
    FfmpegDecoder::Result last;
    input.ReadPackets([&](AVPacket& packet) {
        // The first frame is taken, the second refused.
        last = decoder.Decode(packet, [&](AVFrame& frame) {
            EXPECT_EQ(64, frame.width);
            EXPECT_EQ(48, frame.height);
            return ++frames < 2;
        });
        return frames < 2 ? FfmpegInput::kGoOn : FfmpegInput::kStop;
    });
    EXPECT_EQ(2, frames);
    EXPECT_EQ(FfmpegDecoder::Step::kUse, last.step);

    AVCodecParameters* unknown = avcodec_parameters_alloc();
    ASSERT_NE(nullptr, unknown);
    unknown->codec_type = AVMEDIA_TYPE_VIDEO;
    unknown->codec_id = AV_CODEC_ID_NONE;
    FfmpegDecoder none;
    EXPECT_EQ(FfmpegDecoder::Step::kNoCodec, none.Open(*unknown).step);
    EXPECT_FALSE(none.IsOpen());
    avcodec_parameters_free(&unknown);
}

}  // namespace
}  // namespace vyra

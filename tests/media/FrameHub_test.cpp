/*
 * Feeds synthetic raw and JPEG frames to the frame hub on a clock moved by hand, and compares what
 * reaches viewers, preview, recorder and watch-alert sink with values worked out here. The hub,
 * the status table and the main queue are shared by the whole process, so the fixture resets them
 * before and after each of its tests. Notices arrive only once the main queue is run, while
 * detection and uploads are expected before the feeding call returns. The codec and scaling tests
 * need no fixture and use TurboJPEG directly as an independent reference.
 */
#include "media/FrameHub.h"

#include <gtest/gtest.h>
#include <time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "core/HexText.h"
#include "core/HostName.h"
#include "core/Notifications.h"
#include "core/SessionCipher.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "media/ImageScaling.h"
#include "media/JpegCodec.h"
#include "media/OfflineImage.h"
#include "media/RgbaImage.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

namespace Table = CameraStatusTable;
using std::chrono::milliseconds;

// ---- Test images -----------------------------------------------------------

// RGB with a gradient in each channel and some texture, so plane, stride
// and channel mix-ups change the result.
std::vector<uint8_t> PatternRgb(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            uint8_t* p = &rgb[(size_t(r) * width + c) * 3];
            // The column is spread over 0 to 255: at width 64, column 63 gives 63 * 255 / 63 =
            // 255. The max keeps an image one pixel wide from dividing by zero.
            p[0] = static_cast<uint8_t>(c * 255 / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(r * 255 / std::max(1, height - 1));
            // Blocks of 4 x 4 pixels alternate between 20 and 220.
            p[2] = static_cast<uint8_t>(((r / 4 + c / 4) % 2) * 200 + 20);
        }
    }
    return rgb;
}

// A JPEG made by TurboJPEG itself from RGB pixels.
ByteBuffer MakeJpeg(const std::vector<uint8_t>& rgb, int width, int height,
                    int subsampling = TJSAMP_420, int flags = 0) {
    tjhandle compressor = tjInitCompress();
    // Starting from null lets tjCompress2 allocate the output itself, so it has to be released
    // with tjFree, after the bytes were handed to the result. If compression fails, the result
    // stays empty.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(compressor, rgb.data(), width, width * 3, height, TJPF_RGB,
                                   &jpeg, &size, subsampling, 90, flags);
    tjDestroy(compressor);
    ByteBuffer file;
    if (result == 0)
        file.Set(jpeg, static_cast<unsigned>(size));
    tjFree(jpeg);
    return file;
}

ByteBuffer MakeJpeg(int width, int height, int subsampling = TJSAMP_420, int flags = 0) {
    return MakeJpeg(PatternRgb(width, height), width, height, subsampling, flags);
}

// Width and height as TurboJPEG reads them; 0 x 0 when it cannot.
JpegSize HeaderSize(const ByteBuffer& jpeg) {
    tjhandle decompressor = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Both sides are zeroed on failure, so a half-read header cannot pass for a size.
    if (tjDecompressHeader3(decompressor, jpeg.Data(), jpeg.Length(), &width, &height, &subsampling,
                            &colorspace) != 0)
        width = height = 0;
    tjDestroy(decompressor);
    return JpegSize{width, height};
}

// The JPEG decoded by TurboJPEG directly, in the given pixel format.
std::vector<uint8_t> ReferenceDecode(const ByteBuffer& jpeg, int pixelFormat) {
    const JpegSize size = HeaderSize(jpeg);
    std::vector<uint8_t> pixels(size_t(size.width) * size.height * tjPixelSize[pixelFormat]);
    tjhandle decompressor = tjInitDecompress();
    // A pitch of 0 means rows without padding. The tests rely on that when they index pixels as
    // row * width + column.
    tjDecompress2(decompressor, jpeg.Data(), jpeg.Length(), pixels.data(), size.width, 0,
                  size.height, pixelFormat, 0);
    tjDestroy(decompressor);
    return pixels;
}

// The YV12 conversion written out exactly as defined, one pixel at a time.
std::vector<uint8_t> ReferenceYv12(const std::vector<uint8_t>& rgb, int w, int h) {
    // The cast after the clamp cuts the fraction off and does not round, so a codec that rounds
    // would differ by one in places.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    std::vector<uint8_t> y(size_t(w) * h), cb(y.size()), cr(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // White gives 0.859 * 255 + 16 = 235.045, stored as 235, and black gives 16, which is the
        // video range.
        y[i] = clamp(0.257 * r + 0.504 * g + 0.098 * b + 16);
        cb[i] = clamp(-0.148 * r - 0.291 * g + 0.439 * b + 128);
        cr[i] = clamp(0.439 * r - 0.368 * g - 0.071 * b + 128);
    }
    // With odd sides this is more than the loops below fill. At 33 x 17 a chroma plane has 561 / 4
    // = 140 bytes, but only 16 * 8 = 128 are written; the last 12 stay 0, and they are compared
    // too.
    const size_t chroma = size_t(w) * h / 4;
    std::vector<uint8_t> out(y.size() + 2 * chroma, 0);
    std::copy(y.begin(), y.end(), out.begin());
    for (int i = 0; i < h / 2; ++i) {
        for (int j = 0; j < w / 2; ++j) {
            auto mean = [&](const std::vector<uint8_t>& plane) {
                // Index of the top left pixel of the 2 x 2 block. The four values were already cut
                // to bytes, and the shift drops the remainder: 10, 10, 10 and 11 sum to 41 and
                // give 10.
                const size_t a = size_t(2 * i) * w + 2 * j;
                return static_cast<uint8_t>(
                    (plane[a] + plane[a + 1] + plane[a + w] + plane[a + w + 1]) >> 2);
            };
            // Cr comes before Cb, as YV12 orders its planes; swapping the two would give I420.
            out[y.size() + size_t(i) * (w / 2) + j] = mean(cr);
            out[y.size() + chroma + size_t(i) * (w / 2) + j] = mean(cb);
        }
    }
    return out;
}

std::vector<uint8_t> Bytes(const PixelBuffer& image) {
    // The three planes lie one after another from YPlane() on, so one range covers the whole
    // image, chroma included.
    return {image.YPlane(), image.YPlane() + image.DataSize()};
}

// Luma filled with one value, no colour.
PixelBuffer Grey(int width, int height, uint8_t luma) {
    PixelBuffer image(width, height);
    std::memset(image.YPlane(), luma, image.LumaSize());
    // The U plane directly follows the V plane, so one fill of twice the chroma size covers both.
    // 128 is the neutral value.
    std::memset(image.VPlane(), 128, 2 * image.ChromaSize());
    return image;
}

// A 4:3 frame with black bands left and right of its centred square, whose
// brightness is given; alternating it makes motion.
PixelBuffer Banded(uint8_t centre) {
    PixelBuffer image = Grey(640, 480, 16);
    // The centred square of a 640 x 480 frame starts at column (640 - 480) / 2 = 80 and is 480
    // columns wide, leaving 80 dark columns on either side.
    for (int r = 0; r < 480; ++r) std::memset(image.YPlane() + r * 640 + 80, centre, 480);
    return image;
}

// A JPEG whose frame header claims width x height: the SOF0 of a real one patched.
ByteBuffer WithClaimedSize(ByteBuffer jpeg, int width, int height) {
    uint8_t* p = jpeg.Data();
    // Adding 9 to i, and not subtracting it from the unsigned length, keeps the bound right for
    // buffers shorter than 9 bytes.
    for (unsigned i = 0; i + 9 < jpeg.Length(); ++i) {
        if (p[i] == 0xFF && p[i + 1] == 0xC0) {
            // After the two marker bytes come two of length and one of precision, then height and
            // width, high byte first. A width of 8193 is written as 0x20 0x01.
            p[i + 5] = static_cast<uint8_t>(height >> 8);
            p[i + 6] = static_cast<uint8_t>(height);
            p[i + 7] = static_cast<uint8_t>(width >> 8);
            p[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    // An empty result tells the caller that no baseline frame header was found, as in a
    // progressive JPEG.
    return {};
}

// "YYYY-MM-DD_hh.mm.ss.mmm": digits everywhere but at the separators.
bool IsImageName(const std::string& name) {
    // A blank stands for a digit and everything else for itself, 23 characters in all. Only the
    // shape is tested: a month of 99 would pass.
    const std::string separators = "    -  -  _  .  .  .   ";
    if (name.size() != separators.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (separators[i] == ' ' ? !digit : name[i] != separators[i])
            return false;
    }
    return true;
}

// ---- Watch-alert sink ------------------------------------------------------

struct Upload {
    // Both pictures are kept as the hub hands them over, which is encrypted; the test of their
    // content decrypts them first.
    ByteBuffer image, thumb;
    std::string accountHash, cameraHash, cameraName, alertName, imageName;
};

// Keeps uploads in the order of the calls. There is no lock and no waiting: the tests read the
// list right after feeding a frame, so the hub must call the sink from within that feed.
class RecordingSink final : public WatchAlertSink {
public:
    void uploadAppleWatchMotionEventImage(const ByteBuffer& image, const ByteBuffer& thumb,
                                          const std::string& accountHash,
                                          const std::string& cameraHash,
                                          const std::string& cameraName,
                                          const std::string& alertName,
                                          const std::string& imageName) override {
        uploads.push_back(
            {image, thumb, accountHash, cameraHash, cameraName, alertName, imageName});
    }
    std::vector<Upload> uploads;
};

// ---- Fixture ---------------------------------------------------------------

class FrameHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        SetSettingsStoreForTesting(m_store.get());
        SetHostNameProviderForTesting([] { return std::string("hub-test"); });
        MainQueue::Shared().BindToCurrentThread();
        // Work that an earlier test left in the shared queue is run off here, before this test's
        // clock and observer are in place.
        MainQueue::Shared().RunPending();
        Table::SetClockForTesting(&m_clock);
        FrameHub::SetClockForTesting(&m_clock);
        FrameHub::SetWatchAlertSink(&m_sink);
        Table::SetSelectedCamera(0);
        Table::ResetAll();
        // Writes an empty event name, and the take on the next line consumes the notification this
        // raises. The name itself outlives a take, as the motion tests show by reading it
        // afterwards.
        Table::SetMotionNotification(0, "");
        Table::TakeMotionNotification(0);
        FrameHub::ClearAll();
        m_start = m_clock.Monotonic();
        m_token = NotificationCenter::Default().AddObserver(
            kReceivedVideoFrameNotification, [this](const Notification& n) {
                m_frameNotices.push_back(NotificationCameraIndex(n));
            });
        MainQueue::Shared().RunPending();
    }

    void TearDown() override {
        // The observer captures this fixture, so it is given up before the queue is run again
        // below.
        m_token = ObserverToken();
        // The hub and the table outlive the fixture while the sink and the clocks they point to
        // are its members, so these pointers have to be withdrawn here.
        FrameHub::SetWatchAlertSink(nullptr);
        FrameHub::ClearAll();
        FrameHub::SetClockForTesting(nullptr);
        Table::ResetAll();
        Table::SetClockForTesting(nullptr);
        MainQueue::Shared().RunPending();
        // Must come before the store is taken away, so that settings still to be written go to
        // this test's file.
        FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting({});
    }

    // Stores camera index with defaults changed by edit.
    CameraSettings Configure(int index, const std::function<void(CameraSettings&)>& edit) {
        // Cameras are stored without gaps, so lower indexes that do not exist yet get defaults
        // first. Configuring camera 1 in an empty store saves cameras 0 and 1 this way, then
        // overwrites camera 1.
        for (int i = CameraSettings::NumCameras(); i <= index; ++i)
            CameraSettings().Save(i, "test");
        // Starts from defaults on each call and not from what is stored, so a second call for the
        // same camera drops the edits of the first.
        CameraSettings settings;
        settings.login = "admin";
        settings.password = "secret";
        edit(settings);
        EXPECT_TRUE(settings.Save(index, "test"));
        // Read back from the store, so callers compare with what the hub can load and not with the
        // local object.
        return CameraSettings(index);
    }

    // Moves the clock to start + ms.
    void At(int64_t ms) {
        // Times count from the start of the test, not from the last call. The clock cannot go
        // back: an earlier time fails the assertion, while repeating the current one is allowed.
        const auto target = m_start + milliseconds(ms);
        ASSERT_GE(target, m_clock.Monotonic());
        m_clock.Advance(target - m_clock.Monotonic());
    }

    // Local time of the clock now in the event-name format.
    std::string LocalName(bool withMilliseconds) {
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(m_clock.Now().time_since_epoch())
                .count();
        // Whole seconds go through the local time zone and the rest is cut to milliseconds:
        // 1234567 microseconds are 1 s and \".234\".
        const time_t seconds = static_cast<time_t>(micros / 1000000);
        tm local{};
        localtime_r(&seconds, &local);
        char text[80];
        std::string name(text, std::strftime(text, sizeof text, "%Y-%m-%d_%H.%M.%S", &local));
        if (withMilliseconds) {
            char ms[16];
            std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(micros % 1000000 / 1000));
            name += ms;
        }
        return name;
    }

    // Members are destroyed in reverse order, so the store goes before the folder that holds its
    // file.
    test::TempFolder m_folder{"vyra-frame-hub"};
    std::unique_ptr<UserDefaults> m_store;
    ManualClock m_clock;
    Clock::MonoTime m_start;
    RecordingSink m_sink;
    ObserverToken m_token;
    std::vector<std::optional<int>> m_frameNotices;
};

// ---- Viewer frames ---------------------------------------------------------

TEST_F(FrameHubTest, ViewerFramesAreBroughtDownToTheRequestedLines) {
    const struct {
        bool highRes;
        int shift;
        bool jpeg;
        int width, height;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {true, 0, false, 1280, 720, 1136, 640},  // 1280 x 640 / 720 = 1137, down to even
        {true, 1, false, 1280, 720, 568, 320},
        {true, 0, false, 640, 480, 640, 480},  // not taller: unscaled
        {true, 1, false, 640, 480, 426, 320},
        {false, 1, false, 640, 480, 212, 160},
        {false, 1, true, 160, 120, 160, 120},  // a decoded JPEG, not taller
        {false, 0, true, 640, 480, 426, 320},
        {true, 0, true, 1280, 720, 1136, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " highRes " << c.highRes
                                        << " shift " << c.shift << (c.jpeg ? " jpeg" : " raw"));
        Configure(0, [&](CameraSettings& s) {
            s.highRes = c.highRes;
            s.detectMotion = false;
        });
        // Sets the frame counter back to 0, which is why each case expects the counter to be 1
        // after its one frame.
        FrameHub::ClearAll();
        PixelBuffer raw = Grey(c.width, c.height, 90);
        if (c.jpeg)
            FrameHub::OnJpegFrame(0, MakeJpeg(c.width, c.height));
        else
            FrameHub::OnVideoFrame(0, raw);

        int32_t lastSeen = 0;
        const PixelBuffer frame = FrameHub::FrameForViewer(0, lastSeen, c.shift);
        EXPECT_EQ(frame.Width(), c.expectedWidth);
        EXPECT_EQ(frame.Height(), c.expectedHeight);
        EXPECT_EQ(lastSeen, 1);
        // An unscaled raw frame must arrive byte for byte. JPEG cases are left out because raw is
        // not the picture that was fed.
        if (!c.jpeg && c.expectedHeight == c.height) {
            EXPECT_EQ(Bytes(frame), Bytes(raw));
        }
        // Nothing new: nothing again, and the counter the viewer holds stays.
        EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen, c.shift).DataSize(), 0u);
        EXPECT_EQ(lastSeen, 1);
    }
}

TEST_F(FrameHubTest, TheCounterIsConsumedEvenWhenNoFrameComesOut) {
    Configure(0, [](CameraSettings& s) { s.detectMotion = false; });
    int32_t lastSeen = 0;
    EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen, 0).DataSize(), 0u);  // cleared: counter 0

    const char garbage[] = "not a jpeg at all";
    FrameHub::OnJpegFrame(0, ByteBuffer(garbage, sizeof garbage));
    EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen, 0).DataSize(), 0u);
    // The counter moves on although nothing could be decoded, so a viewer that keeps asking does
    // not have the same broken frame decoded each time.
    EXPECT_EQ(lastSeen, 1);

    FrameHub::OnVideoFrame(0, Grey(64, 48, 50));
    // A shift that is not offered is turned down before the counter is touched. The same frame is
    // therefore still new for the valid request that follows, which moves the counter to 2.
    EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen, 2).DataSize(), 0u);  // no such size
    EXPECT_EQ(lastSeen, 1);
    EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen, 1).Height(), 48);
    EXPECT_EQ(lastSeen, 2);
    // Out-of-range cameras read as empty slots.
    EXPECT_EQ(FrameHub::FrameForViewer(16, lastSeen, 0).DataSize(), 0u);
    // A frame for a camera outside the range has to be dropped without writing to any slot.
    FrameHub::OnVideoFrame(-1, Grey(64, 48, 50));
    EXPECT_EQ(FrameHub::LatestFrame(-1).DataSize(), 0u);
}

TEST_F(FrameHubTest, RawAndJpegFramesReplaceEachOtherAsTheSlotDefines) {
    Configure(0, [](CameraSettings& s) { s.detectMotion = false; });
    EXPECT_EQ(FrameHub::PreviewImage(0).Length(), 0u);

    const ByteBuffer jpeg = MakeJpeg(320, 240);
    FrameHub::OnJpegFrame(0, jpeg);
    EXPECT_EQ(FrameHub::LatestJpeg(0), jpeg);
    EXPECT_EQ(FrameHub::PreviewImage(0), jpeg);

    // A raw frame leaves the JPEG in place but is what the preview shows.
    FrameHub::OnVideoFrame(0, Grey(160, 120, 100));
    EXPECT_EQ(FrameHub::LatestJpeg(0), jpeg);
    EXPECT_EQ(FrameHub::LatestFrame(0).Width(), 160);
    // With a raw frame as the latest picture, the preview is a JPEG made from it at its own size,
    // hence 160 x 120 and not the 320 x 240 of the stored JPEG.
    const JpegSize preview = HeaderSize(FrameHub::PreviewImage(0));
    EXPECT_EQ(preview.width, 160);
    EXPECT_EQ(preview.height, 120);

    // A JPEG empties the raw frame.
    FrameHub::OnJpegFrame(0, jpeg);
    EXPECT_EQ(FrameHub::LatestFrame(0).DataSize(), 0u);
    EXPECT_EQ(FrameHub::PreviewImage(0), jpeg);

    FrameHub::ClearAll();
    EXPECT_EQ(FrameHub::LatestJpeg(0).Length(), 0u);
    EXPECT_EQ(FrameHub::PreviewImage(0).Length(), 0u);
}

TEST_F(FrameHubTest, OnlyTheSelectedCameraTellsThePreview) {
    Configure(1, [](CameraSettings& s) { s.detectMotion = false; });
    Table::SetSelectedCamera(1);
    FrameHub::OnVideoFrame(0, Grey(64, 48, 50));
    FrameHub::OnVideoFrame(1, Grey(64, 48, 50));
    FrameHub::OnJpegFrame(1, MakeJpeg(32, 32));
    EXPECT_TRUE(m_frameNotices.empty());  // posted, not delivered inline
    MainQueue::Shared().RunPending();
    // Camera 0 posted nothing because it is not selected; the raw and the JPEG frame of camera 1
    // posted one notice each.
    EXPECT_EQ(m_frameNotices, (std::vector<std::optional<int>>{1, 1}));
}

// ---- Motion events and watch-alert images ----------------------------------

TEST_F(FrameHubTest, AnEventMakesAtMostTenWatchAlertImagesNamedAfterItsAlert) {
    const CameraSettings settings = Configure(0, [](CameraSettings& s) {
        s.description = "Porch";
        s.notifyOnMotion = true;
        s.sendAppleWatchAlerts = true;
    });
    bool bright = false;
    // The brightness of the centre flips with every call, so each detector run sees a change from
    // the run before it.
    auto frame = [&] {
        bright = !bright;
        FrameHub::OnVideoFrame(0, Banded(bright ? 235 : 180));
    };
    frame();  // 0 ms: not due yet (the detector was just made)
    At(600);
    frame();  // first run: the reference, no motion
    EXPECT_FALSE(Table::IsMotionDetected(0));
    At(1200);
    frame();  // motion, but no alert is possible before 5.001 s, so no event name
    EXPECT_TRUE(Table::IsMotionDetected(0));
    EXPECT_TRUE(m_sink.uploads.empty());
    EXPECT_FALSE(Table::TakeMotionNotification(0));

    At(6000);
    // Both names are worked out before the frame is fed. They match the hub's only because the
    // clock stands still until the next At.
    const std::string firstEvent = LocalName(false);
    const std::string firstImage = LocalName(true);
    frame();  // the alert: a new event and its first image
    ASSERT_EQ(m_sink.uploads.size(), 1u);
    EXPECT_TRUE(Table::TakeMotionNotification(0));
    EXPECT_EQ(Table::GetMotionEventName(0), firstEvent);
    const Upload& first = m_sink.uploads[0];
    EXPECT_EQ(first.alertName, firstEvent);
    EXPECT_EQ(first.imageName, firstImage);
    EXPECT_TRUE(IsImageName(first.imageName)) << first.imageName;
    EXPECT_EQ(first.accountHash, HexString(settings.AccountHash()));
    EXPECT_EQ(first.accountHash.size(), 40u);
    EXPECT_EQ(first.cameraHash, settings.CameraHash());
    EXPECT_EQ(first.cameraName, "Porch");

    // Nine more runs with motion give nine more images; the eleventh gives none.
    for (int run = 1; run <= 10; ++run) {
        // The runs go from 6600 to 12000 ms, well inside the pause after the alert at 6000. Runs 1
        // to 9 bring the count to 10, and run 10 must add nothing.
        At(6000 + 600 * run);
        frame();
    }
    ASSERT_EQ(m_sink.uploads.size(), 10u);
    for (const Upload& upload : m_sink.uploads) EXPECT_EQ(upload.alertName, firstEvent);
    EXPECT_FALSE(Table::TakeMotionNotification(0));  // runs within the pause are no alerts

    // The next alert, 60.001 s after the first, starts a new event with its own count.
    At(66001);
    // Event names resolve to whole seconds, so the second event is told apart by the minute that
    // has passed.
    const std::string secondEvent = LocalName(false);
    frame();
    ASSERT_EQ(m_sink.uploads.size(), 11u);
    EXPECT_NE(secondEvent, firstEvent);
    EXPECT_EQ(m_sink.uploads.back().alertName, secondEvent);
    EXPECT_TRUE(Table::TakeMotionNotification(0));
    EXPECT_EQ(Table::GetMotionEventName(0), secondEvent);
}

TEST_F(FrameHubTest, AWatchAlertImageIsTheEncryptedFrameAndItsCentredSquare) {
    Configure(0, [](CameraSettings& s) {
        s.notifyOnMotion = true;
        s.sendAppleWatchAlerts = true;
        // No wait between runs: the frame at 0 ms becomes the reference at once, and the one at
        // 6000 ms is past the 5.001 s before which no alert is given.
        s.motionDetectionWait = 0;
    });
    FrameHub::OnVideoFrame(0, Banded(180));
    At(6000);
    FrameHub::OnVideoFrame(0, Banded(235));
    ASSERT_EQ(m_sink.uploads.size(), 1u);

    // The key comes from the login and password that Configure stores. Image and thumbnail are
    // both decrypted with sequence 0.
    const ByteBuffer material = SessionCipher::DeriveKeyMaterial("admin", "secret");
    const SessionCipher cipher(&material);
    const ByteBuffer image = cipher.DecryptWithSequence(m_sink.uploads[0].image, 0);
    const ByteBuffer thumb = cipher.DecryptWithSequence(m_sink.uploads[0].thumb, 0);
    ASSERT_GT(image.Length(), 0u);
    ASSERT_GT(thumb.Length(), 0u);
    const JpegSize imageSize = HeaderSize(image);
    const JpegSize thumbSize = HeaderSize(thumb);
    // The 4:3 shape is kept: 640 * 234 / 480 = 312. The thumbnail is square, so it cannot show the
    // whole frame undistorted.
    EXPECT_EQ(imageSize.width, 312);
    EXPECT_EQ(imageSize.height, 234);
    EXPECT_EQ(thumbSize.width, 52);
    EXPECT_EQ(thumbSize.height, 52);

    // The whole frame shows its dark bands; the thumbnail is cut from the
    // bright centre square alone.
    const std::vector<uint8_t> big = ReferenceDecode(image, TJPF_GRAY);
    // Each band of 80 columns shrinks to 80 * 312 / 640 = 39, so on the middle row column 5 is in
    // the dark band and column 156 in the centre. The limits leave room for JPEG loss.
    EXPECT_LT(big[117 * 312 + 5], 40);
    EXPECT_GT(big[117 * 312 + 156], 200);
    const std::vector<uint8_t> small = ReferenceDecode(thumb, TJPF_GRAY);
    // The minimum over all pixels is taken, so a single column of the dark bands in the thumbnail
    // would fail this.
    EXPECT_GT(*std::min_element(small.begin(), small.end()), 200);
}

TEST_F(FrameHubTest, AnAlertWithoutWatchAlertsNotifiesWithAnEmptyEventName) {
    for (const bool watchAlerts : {false, true}) {
        SCOPED_TRACE(watchAlerts ? "watch alerts on" : "watch alerts off");
        Configure(0, [&](CameraSettings& s) {
            s.notifyOnMotion = true;
            s.sendAppleWatchAlerts = watchAlerts;
            s.motionDetectionWait = 0;
        });
        FrameHub::SetClockForTesting(&m_clock);  // a fresh detector
        // The second round starts where the first left the clock, at 6000 ms, so its second frame
        // comes at 12000 ms. That is again 6 s after its detector was made.
        const int64_t begin =
            std::chrono::duration_cast<milliseconds>(m_clock.Monotonic() - m_start).count();
        FrameHub::OnVideoFrame(0, Grey(64, 64, 40));
        At(begin + 6000);
        FrameHub::OnVideoFrame(0, Grey(64, 64, 200));
        EXPECT_TRUE(Table::TakeMotionNotification(0));
        EXPECT_EQ(Table::GetMotionEventName(0), watchAlerts ? LocalName(false) : "");
        // The sink is not emptied between rounds: the count stays 0 in the first and is 1 after
        // the second.
        EXPECT_EQ(m_sink.uploads.size(), watchAlerts ? 1u : 0u);
    }
}

TEST_F(FrameHubTest, DetectionNeedsAFrameTheDetectorCanRead) {
    Configure(0, [](CameraSettings& s) { s.motionDetectionWait = 0; });
    // 1 x 1 has no bytes behind its luma for the detector's three-byte reads.
    EXPECT_EQ(FrameHub::DetectMotion(0, Grey(1, 1, 30)), 0);
    EXPECT_EQ(FrameHub::DetectMotion(0, PixelBuffer()), 0);
    EXPECT_EQ(FrameHub::DetectMotion(0, Grey(2, 2, 30)), 0);   // reference run
    EXPECT_EQ(FrameHub::DetectMotion(0, Grey(2, 2, 200)), 1);  // no alert yet: motion only
    EXPECT_TRUE(Table::IsMotionDetected(0));
    // The same picture again shows no change, and the run takes back the motion flag set by the
    // run before.
    EXPECT_EQ(FrameHub::DetectMotion(0, Grey(2, 2, 200)), 0);
    EXPECT_FALSE(Table::IsMotionDetected(0));
}

// ---- JPEG frames: decoded only when needed ---------------------------------

TEST_F(FrameHubTest, JpegFramesAreDecodedOnlyWhenDetectionOrTheRecorderNeedsThem) {
    Configure(0, [](CameraSettings& s) {
        s.detectMotion = true;
        s.motionDetectionWait = 500;
        s.highRes = false;
    });
    const ByteBuffer jpeg = MakeJpeg(640, 480, TJSAMP_422);
    // The decoder counts its runs for the whole process, so only differences between two readings
    // mean anything here.
    const uint64_t before = JpegDecoderRunCount();
    auto decodesAfter = [&](int64_t ms) {
        At(ms);
        const uint64_t start = JpegDecoderRunCount();
        FrameHub::OnJpegFrame(0, jpeg);
        return JpegDecoderRunCount() - start;
    };
    EXPECT_EQ(decodesAfter(0), 0u);  // detection not due, not recording
    EXPECT_EQ(decodesAfter(499), 0u);
    EXPECT_EQ(decodesAfter(500), 1u);  // due: decoded and detected
    EXPECT_FALSE(FrameHub::IsMotionDetectionDue(0));
    // Only 400 ms have passed since the run at 500, which restarted the wait.
    EXPECT_EQ(decodesAfter(900), 0u);
    EXPECT_TRUE(Table::TakeRecorderSamples(0).empty());

    // Recording: the first frame is wanted at once, then one per 200 ms.
    Configure(0, [](CameraSettings& s) {
        s.detectMotion = false;
        s.highRes = false;
    });
    Table::SetRecording(0, true);
    EXPECT_EQ(decodesAfter(1000), 1u);
    // 199 ms after the last recorded frame is still too early; 200 ms is enough.
    EXPECT_EQ(decodesAfter(1199), 0u);
    EXPECT_EQ(decodesAfter(1200), 1u);
    const std::vector<MediaSample> samples = Table::TakeRecorderSamples(0);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].Video().Width(), 426);  // scaled by the table to 320 lines
    EXPECT_EQ(samples[0].Video().Height(), 320);
    // The three decodes are those at 500, 1000 and 1200 ms.
    EXPECT_EQ(JpegDecoderRunCount() - before, 3u);

    // A frame that does not decode is stored and counted, and goes no further.
    const char garbage[] = "\xFF\xD8 broken";
    // 300 ms after the last recorded frame the recorder would take another one, so it gets no
    // sample only because decoding failed.
    At(1500);
    FrameHub::OnJpegFrame(0, ByteBuffer(garbage, sizeof garbage));
    EXPECT_TRUE(Table::TakeRecorderSamples(0).empty());
    int32_t lastSeen = 0;
    EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen, 0).DataSize(), 0u);
    // Seven good frames and the broken one were counted, whether or not they were decoded.
    EXPECT_EQ(lastSeen, 8);
}

// Eight viewers of an MJPEG camera, half asking for full and half for
// reduced frames, with detection and recording on: each new JPEG is decoded
// once and scaled once per size, and every viewer gets the picture it would
// have got from its own decode.
TEST_F(FrameHubTest, ViewersOfAJpegCameraShareOneDecodePerFrame) {
    Configure(0, [](CameraSettings& s) {
        s.detectMotion = true;
        // With no wait, detection is due on every frame, so the hub decodes each JPEG on arrival,
        // before a viewer asks.
        s.motionDetectionWait = 0;
        s.highRes = true;
    });
    Table::SetRecording(0, true);
    constexpr int viewers = 8;
    std::vector<int32_t> lastSeen(viewers, 0);
    const uint64_t before = JpegDecoderRunCount();
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        At(frame * 67);
        std::vector<uint8_t> rgb = PatternRgb(1280, 720);
        rgb[size_t(frame) * 3] = static_cast<uint8_t>(frame * 40);
        const ByteBuffer jpeg = MakeJpeg(rgb, 1280, 720);
        FrameHub::OnJpegFrame(0, jpeg);
        // This reference decode raises the same counter. It therefore comes before the reading in
        // start, and the total below expects two runs per frame.
        const PixelBuffer decoded = DecodeJpegToYuv(jpeg);
        const PixelBuffer expected[] = {decoded.Scaled(1136, 640), decoded.Scaled(568, 320)};
        const uint64_t start = JpegDecoderRunCount();
        for (int viewer = 0; viewer < viewers; ++viewer) {
            // Even viewers ask for 640 lines and odd ones for 320, matching the two expected
            // pictures in order.
            const int shift = viewer % 2;
            const PixelBuffer shown = FrameHub::FrameForViewer(0, lastSeen[viewer], shift);
            EXPECT_EQ(Bytes(shown), Bytes(expected[shift])) << "viewer " << viewer;
            EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen[viewer], shift).DataSize(), 0u);
        }
        EXPECT_EQ(JpegDecoderRunCount() - start, 0u);  // the detector's decode served them
    }
    // One decode per frame in all, the test's own reference decodes aside.
    EXPECT_EQ(JpegDecoderRunCount() - before, 5u * 2);
    EXPECT_FALSE(Table::TakeRecorderSamples(0).empty());

    // Without detection or recording the first viewer decodes for all.
    Configure(0, [](CameraSettings& s) {
        s.detectMotion = false;
        s.highRes = false;
    });
    Table::SetRecording(0, false);
    FrameHub::OnJpegFrame(0, MakeJpeg(640, 480));
    const uint64_t start = JpegDecoderRunCount();
    // The viewers keep their counters from the first five frames, so this sixth one is new to all
    // of them. Without highRes the two sizes are 320 and 160 lines.
    for (int viewer = 0; viewer < viewers; ++viewer)
        EXPECT_EQ(FrameHub::FrameForViewer(0, lastSeen[viewer], viewer % 2).Height(),
                  viewer % 2 == 0 ? 320 : 160);
    EXPECT_EQ(JpegDecoderRunCount() - start, 1u);
}

TEST_F(FrameHubTest, TheOfflinePlaceholderIsShownButNeitherDetectedNorRecorded) {
    Configure(0, [](CameraSettings& s) {
        s.detectMotion = true;
        s.motionDetectionWait = 500;
        s.highRes = true;
    });
    Table::SetRecording(0, true);
    const ByteBuffer placeholder = LoadOfflineImage();
    ASSERT_GT(placeholder.Length(), 0u);

    // At 600 ms the 500 ms wait is over and the recorder has no frame yet, so an ordinary JPEG
    // would be decoded here. Only the recognition of the placeholder prevents it.
    At(600);
    const uint64_t before = JpegDecoderRunCount();
    FrameHub::OnJpegFrame(0, placeholder);
    EXPECT_EQ(JpegDecoderRunCount(), before);
    EXPECT_TRUE(FrameHub::IsMotionDetectionDue(0));  // the detector did not run
    EXPECT_TRUE(Table::TakeRecorderSamples(0).empty());
    EXPECT_EQ(FrameHub::LatestJpeg(0), placeholder);
    int32_t lastSeen = 0;
    // A viewer does get the placeholder decoded. This is the first of the two decodes counted
    // further down.
    const PixelBuffer shown = FrameHub::FrameForViewer(0, lastSeen, 0);
    EXPECT_EQ(shown.Width(), 640);
    EXPECT_EQ(shown.Height(), 480);
    MainQueue::Shared().RunPending();
    EXPECT_EQ(m_frameNotices.size(), 1u);

    // The same conditions with a camera's own picture: detected and recorded.
    FrameHub::OnJpegFrame(0, MakeJpeg(640, 480));
    EXPECT_EQ(JpegDecoderRunCount(), before + 2);  // the viewer's decode, then this one
    EXPECT_FALSE(FrameHub::IsMotionDetectionDue(0));
    EXPECT_EQ(Table::TakeRecorderSamples(0).size(), 1u);
}

TEST(OfflineImage, IsOurPlaceholderJpeg) {
    const ByteBuffer placeholder = LoadOfflineImage();
    const JpegSize size = HeaderSize(placeholder);
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
    EXPECT_TRUE(IsOfflineImage(placeholder));
    ByteBuffer changed = placeholder;
    // Flipping one bit keeps the length, so the recognition must depend on the content and not
    // just on the size.
    changed.SetByte(changed.GetByte(100) ^ 1, 100);
    EXPECT_FALSE(IsOfflineImage(changed));
    EXPECT_FALSE(IsOfflineImage(ByteBuffer()));
}

// ---- JPEG decoding ---------------------------------------------------------

TEST(JpegCodec, DecodesRealJpegsWithTheVideoRangeConversion) {
    const struct {
        int width, height, subsampling, flags;
    } cases[] = {
        {64, 48, TJSAMP_420, 0},
        {33, 17, TJSAMP_422, 0},  // odd sides: chroma covers whole 2 x 2 blocks only
        {40, 30, TJSAMP_444, TJFLAG_PROGRESSIVE},
        {16, 16, TJSAMP_GRAY, 0},
        {1, 1, TJSAMP_420, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " subsampling " << c.subsampling);
        const ByteBuffer jpeg = MakeJpeg(c.width, c.height, c.subsampling, c.flags);
        ASSERT_GT(jpeg.Length(), 0u);
        const std::optional<JpegSize> size = ReadJpegSize(jpeg.Data(), jpeg.Length());
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);

        // The reference and the codec must decode to the same RGB for the exact comparisons below,
        // so other decoder options in the codec would fail here even with a correct conversion.
        const std::vector<uint8_t> rgb = ReferenceDecode(jpeg, TJPF_RGB);
        const PixelBuffer yuv = DecodeJpegToYuv(jpeg);
        ASSERT_EQ(yuv.Width(), c.width);
        ASSERT_EQ(yuv.Height(), c.height);
        EXPECT_EQ(Bytes(yuv), ReferenceYv12(rgb, c.width, c.height));

        const RgbaImage rgba = DecodeJpegToRgba(jpeg);
        ASSERT_EQ(rgba.Width(), c.width);
        ASSERT_EQ(rgba.Height(), c.height);
        // The RGBA picture has the same colours with an alpha of 255 after each pixel.
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < rgb.size(); i += 3)
            expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
        EXPECT_EQ(std::vector<uint8_t>(rgba.Pixels(), rgba.Pixels() + rgba.Bytes().Length()),
                  expected);
    }
}

TEST(JpegCodec, HeaderSizesOverTheCapsAreRefusedBeforeDecoding) {
    const ByteBuffer real = MakeJpeg(16, 16);
    // The cap on the area is met closely: 8192 * 8193 = 67117056 pixels is just one row more than
    // 8192 * 8192 = 67108864.
    const struct {
        int width, height;
        bool decodes;
    } cases[] = {
        {20000, 20000, false},  // side over 16384
        {16385, 8, false},     {8, 16385, false},
        {8192, 8193, false},  // sides allowed, more than 64 Mpx
        {0, 16, false},        {16, 0, false},
        {64, 48, true},  // the data ends early: decoded as far as it goes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const ByteBuffer claimed = WithClaimedSize(real, c.width, c.height);
        ASSERT_GT(claimed.Length(), 0u);
        const std::optional<JpegSize> size = ReadJpegSize(claimed.Data(), claimed.Length());
        // Reading the header reports refused sizes as they stand, even 0; turning them down is
        // left to the decoding functions.
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
        // Refused sizes never reach the decoder.
        const uint64_t runs = JpegDecoderRunCount();
        const PixelBuffer yuv = DecodeJpegToYuv(claimed);
        const RgbaImage rgba = DecodeJpegToRgba(claimed);
        // A size within the caps costs two runs, one for the YUV and one for the RGBA picture.
        EXPECT_EQ(JpegDecoderRunCount() - runs, c.decodes ? 2u : 0u);
        EXPECT_EQ(yuv.Width(), c.decodes ? c.width : 0);
        EXPECT_EQ(yuv.Height(), c.decodes ? c.height : 0);
        EXPECT_EQ(rgba.Width(), c.decodes ? c.width : 0);
    }
}

TEST(JpegCodec, HeaderReadingWalksSegmentsAndStopsAtTheirEnds) {
    // Gives the size as text, width first, or \"none\", so that a failure shows both values at
    // once.
    auto size = [](std::vector<uint8_t> bytes) {
        const std::optional<JpegSize> s = ReadJpegSize(bytes.data(), bytes.size());
        return s ? std::to_string(s->width) + "x" + std::to_string(s->height) : "none";
    };
    // SOF0: length 17, precision 8, height 0x0102, width 0x0304, 3 components.
    const std::vector<uint8_t> sof = {0xFF, 0xC0, 0, 17, 8,    1, 2, 3,    4, 3,
                                      1,    0x22, 0, 2,  0x11, 1, 3, 0x11, 1};
    // Puts the given bytes in front of the frame header. They have to bring the SOI marker
    // themselves, which the case with no bytes uses to leave it out.
    auto with = [&](std::vector<uint8_t> before) {
        before.insert(before.end(), sof.begin(), sof.end());
        return before;
    };
    // The header stores height first: width 0x0304 is 772 and height 0x0102 is 258.
    EXPECT_EQ(size(with({0xFF, 0xD8})), "772x258");
    // An APP0 segment is skipped by its length, fill bytes and stray bytes before a marker too.
    EXPECT_EQ(size(with({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0xC0, 0xC0})), "772x258");
    // 0xFF 0x00 is no marker, and the two 0xFF at the end are fill before the 0xFF of the frame
    // header itself.
    EXPECT_EQ(size(with({0xFF, 0xD8, 0x12, 0x34, 0xFF, 0x00, 0xFF, 0xFF})), "772x258");
    // Progressive and arithmetic frame headers count; DHT (C4) does not.
    std::vector<uint8_t> progressive = with({0xFF, 0xD8});
    // Byte 3 is the marker code, after the two SOI bytes and the 0xFF.
    progressive[3] = 0xC2;
    EXPECT_EQ(size(progressive), "772x258");
    // A length of 2 covers just the length field, so this segment is empty and the frame header
    // follows at once.
    EXPECT_EQ(size(with({0xFF, 0xD8, 0xFF, 0xC4, 0, 2})), "772x258");

    EXPECT_EQ(size(with({})), "none");                                       // no SOI
    // A valid frame header follows here and in the next case, but the walk must end at the scan or
    // end marker and not find it.
    EXPECT_EQ(size(with({0xFF, 0xD8, 0xFF, 0xDA, 0, 2})), "none");           // scan before frame
    EXPECT_EQ(size(with({0xFF, 0xD8, 0xFF, 0xD9})), "none");                 // EOI
    // The claimed length of 65535 reaches over the frame header behind it, which must not be
    // picked up by searching on.
    EXPECT_EQ(size(with({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF})), "none");     // segment past the end
    // The length counts its own two bytes, so 1 is impossible and gives no sound place to go on
    // from.
    EXPECT_EQ(size(with({0xFF, 0xD8, 0xFF, 0xE1, 0, 1})), "none");           // length below 2
    // Seven bytes hold the length, the precision and both sides, but not the component count that
    // a frame header also needs.
    EXPECT_EQ(size({0xFF, 0xD8, 0xFF, 0xC0, 0, 7, 8, 1, 2, 3, 4}), "none");  // SOF too short
    EXPECT_EQ(size({0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 1}), "none");          // SOF cut off
    EXPECT_FALSE(ReadJpegSize(nullptr, 0));
}

// ---- Scaling and JPEG making -----------------------------------------------

RgbaImage Checkerboard(int width, int height) {
    RgbaImage image(width, height);
    // Only the three colour bytes of a pixel are written, 0 or 255 by the parity of row plus
    // column; alpha stays as the constructor left it.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            std::memset(image.Pixels() + (size_t(r) * width + c) * 4, ((r + c) % 2) * 255, 3);
    return image;
}

TEST(ImageScaling, ShrinkingAveragesTheAreaEachPixelCovers) {
    for (const auto& [width, height] : {std::pair{52, 52}, {312, 234}, {320, 240}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const RgbaImage scaled = ScaleCGImage(Checkerboard(640, 480), width, height);
        ASSERT_EQ(scaled.Width(), width);
        ASSERT_EQ(scaled.Height(), height);
        // Nearest-sample or bilinear scaling would keep black and white pixels here.
        for (size_t i = 0; i < scaled.Bytes().Length(); i += 4) {
            // Half the covered pixels are white, so the mean is near 127.5. At 320 x 240 a pixel
            // covers exactly two black and two white ones: 510 / 4 = 127.5. The tolerance is for
            // targets whose pixels cut through source pixels.
            ASSERT_NEAR(scaled.Pixels()[i], 127, 16) << "pixel " << i / 4;
            ASSERT_NEAR(scaled.Pixels()[i + 2], 127, 16) << "pixel " << i / 4;
        }
    }
    // An empty source, a side of 0 and a side over 16384 each give an empty image, with no partial
    // result.
    EXPECT_TRUE(ScaleCGImage(RgbaImage(), 10, 10).Empty());
    EXPECT_TRUE(ScaleCGImage(Checkerboard(8, 8), 0, 10).Empty());
    EXPECT_TRUE(ScaleCGImage(Checkerboard(8, 8), 16385, 1).Empty());
}

TEST(ImageScaling, SquareTargetsAreCutFromTheCentre) {
    // 300 x 100: a red square in the middle between green bands.
    RgbaImage image(300, 100);
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 300; ++c) {
            uint8_t* p = image.Pixels() + (size_t(r) * 300 + c) * 4;
            // The centred 100 x 100 square starts at column (300 - 100) / 2 = 100, so it is
            // exactly the red part.
            const bool centre = c >= 100 && c < 200;
            p[0] = centre ? 230 : 0;
            p[1] = centre ? 0 : 230;
        }
    }
    const ByteBuffer square = ScaleImageToJpeg(image, 40, 40, 0.5f);
    ASSERT_EQ(HeaderSize(square).width, 40);
    ASSERT_EQ(HeaderSize(square).height, 40);
    const std::vector<uint8_t> rgb = ReferenceDecode(square, TJPF_RGB);
    // Every pixel has to be red, edges included; a cut off by a few columns would let green in.
    // The limits allow for JPEG loss.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_GT(rgb[i], 150) << "pixel " << i / 3;
        ASSERT_LT(rgb[i + 1], 80) << "pixel " << i / 3;
    }
    // Sizes that differ keep the whole picture: the bands are there.
    const ByteBuffer whole = ScaleImageToJpeg(image, 60, 20.9f, 0.5f);
    // Fractions of a pixel are cut off, not rounded: 20.9 becomes 20 lines.
    ASSERT_EQ(HeaderSize(whole).width, 60);
    ASSERT_EQ(HeaderSize(whole).height, 20);
    // The green value of the first pixel in row 10, which lies in the left band.
    EXPECT_GT(ReferenceDecode(whole, TJPF_RGB)[10 * 60 * 3 + 1], 150);

    // Zero, negative, not a number and too large must all be caught before the float becomes an
    // integer size, since converting NaN to an integer is undefined.
    for (const float bad : {0.0f, -3.0f, NAN, 20000.0f})
        EXPECT_EQ(ScaleImageToJpeg(image, bad, 20, 0.5f).Length(), 0u);
    EXPECT_EQ(ScaleImageToJpeg(image, 20, 20, NAN).Length(), 0u);
}

TEST(ImageScaling, RgbaBitmapsBecomeJpegsAtTheirOwnOrATargetSize) {
    const RgbaImage board = Checkerboard(100, 50);
    const ByteBuffer& rgba = board.Bytes();

    const ByteBuffer own = RgbaToJpeg(rgba, 100, 50, 0.5f);
    EXPECT_EQ(HeaderSize(own).width, 100);
    EXPECT_EQ(HeaderSize(own).height, 50);
    // The compression factor is the quality.
    EXPECT_GT(RgbaToJpeg(rgba, 100, 50, 0.95f).Length(), RgbaToJpeg(rgba, 100, 50, 0.1f).Length());

    const ByteBuffer thumb = RgbaToScaledJpeg(rgba, 100, 50, 55, 27);
    EXPECT_EQ(HeaderSize(thumb).width, 55);
    EXPECT_EQ(HeaderSize(thumb).height, 27);
    // The cap itself is still allowed, a target may be larger than its source, and the proportions
    // need not match.
    EXPECT_EQ(HeaderSize(RgbaToScaledJpeg(rgba, 100, 50, 1024, 1024)).width, 1024);

    EXPECT_EQ(RgbaToScaledJpeg(rgba, 100, 50, 1025, 55).Length(), 0u);  // thumbnail cap
    EXPECT_EQ(RgbaToScaledJpeg(rgba, 100, 50, 55, 0).Length(), 0u);
    EXPECT_EQ(RgbaToScaledJpeg(rgba, 100, 51, 55, 27).Length(), 0u);  // fewer bytes than 100 x 51
    // 101 x 50 pixels need 20200 bytes and the bitmap has 20000, so reading on would run past its
    // end.
    EXPECT_EQ(RgbaToJpeg(rgba, 101, 50, 0.5f).Length(), 0u);
    EXPECT_EQ(RgbaToJpeg(ByteBuffer(), 100, 50, 0.5f).Length(), 0u);
    // A size of 0 x 0 needs no bytes, so the length check alone would let it through; it has to be
    // refused for itself.
    EXPECT_EQ(RgbaToJpeg(rgba, 0, 0, 0.5f).Length(), 0u);
}

}  // namespace
}  // namespace vyra

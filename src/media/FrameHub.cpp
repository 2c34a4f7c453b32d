#include "media/FrameHub.h"

#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "core/CameraSettings.h"
#include "core/HexText.h"
#include "core/Notifications.h"
#include "core/SessionCipher.h"
#include "media/CameraStatusTable.h"
#include "media/CameraWakeup.h"
#include "media/FrameSlot.h"
#include "media/ImageScaling.h"
#include "media/JpegCodec.h"
#include "media/OfflineImage.h"
#include "media/RgbaImage.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace vyra::FrameHub {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

std::atomic<const Clock*> g_testClock{nullptr};
// Not owned. MakeWatchAlert loads the pointer once and uses it later without a lock, so a replaced
// sink must outlive the calls still using it.
std::atomic<WatchAlertSink*> g_sink{nullptr};

// The detectors keep a reference to their clock, so they get this one,
// which follows whatever clock is in force.
class HubClock final : public Clock {
public:
    WallTime Now() const override { return Current().Now(); }
    MonoTime Monotonic() const override { return Current().Monotonic(); }

private:
    static const Clock& Current() {
        const Clock* clock = g_testClock.load();
        return clock != nullptr ? *clock : Clock::System();
    }
};

const Clock& TheClock() {
    static const auto* clock = new HubClock;
    return *clock;
}

// Never destroyed: capture threads of a run that is ending may still hand
// frames in at exit.
FrameSlot* Slot(int index) {
    using Slots = std::array<std::unique_ptr<FrameSlot>, kCameraCount>;
    // Initialised once even when several threads arrive together. All slots are made at that
    // point, so a valid index never yields null, which the loops over kCameraCount rely on.
    static Slots* const slots = [] {
        auto* made = new Slots;
        for (auto& slot : *made) slot = std::make_unique<FrameSlot>(TheClock());
        return made;
    }();
    if (index < 0 || index >= kCameraCount)
        return nullptr;
    return (*slots)[static_cast<size_t>(index)].get();
}

// Local time of now in the event-name format, with ".mmm" milliseconds when asked.
std::string LocalTimeName(bool withMilliseconds) {
    // With 5,042,900 us since the epoch, seconds is 5 and the rest, 42,900 us, gives the suffix
    // ".042".
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(TheClock().Now().time_since_epoch())
            .count();
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[80];
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the string
    // is built from the returned length.
    const size_t length = std::strftime(text, sizeof text, kEventNameFormat, &local);
    std::string name(text, length);
    if (withMilliseconds) {
        char milliseconds[16];
        std::snprintf(milliseconds, sizeof milliseconds, ".%03u",
                      static_cast<unsigned>(micros % 1000000 / 1000));
        name += milliseconds;
    }
    return name;
}

bool IsSelected(int index) {
    return CameraStatusTable::GetSelectedCamera() == index;
}

// The settings test comes first, so a camera with detection off never touches the slot lock here.
bool IsDue(FrameSlot& slot, const CameraSettings& settings) {
    if (!settings.detectMotion)
        return false;
    Guard lock(slot.lock);
    return slot.detector->IsDue(settings.motionDetectionWait);
}

int32_t Detect(int index, FrameSlot& slot, const CameraSettings& settings,
               const PixelBuffer& frame) {
    // The detector reads two bytes past the luma it is given; the chroma
    // planes that follow it hold them for every frame of four pixels or more.
    if (frame.DataSize() == 0 || int64_t{frame.DataSize()} < int64_t{frame.LumaSize()} + 2)
        return MotionDetector::kNoMotion;
    // Held through the detection and the call into the table, so runs for one camera do not
    // overlap and their results reach the table in the order they were made.
    Guard lock(slot.lock);
    const int32_t result =
        slot.detector->Detect(settings, frame.YPlane(), static_cast<uint32_t>(frame.LumaSize()),
                              frame.Width(), frame.Height(), 1);
    CameraStatusTable::SetMotionDetected(index, result != MotionDetector::kNoMotion);
    // An alert opens a new event: later images are filed under its name, and the image count
    // starts again for it.
    if (result == MotionDetector::kMotionAlert) {
        slot.motionEventName = LocalTimeName(false);
        slot.watchAlertImageCount = 0;
    }
    return result;
}

// The frame a watch-alert image is made from, as a bitmap.
RgbaImage AlertBitmap(const std::shared_ptr<const PixelBuffer>& frame,
                      const std::shared_ptr<const ByteBuffer>& jpeg) {
    if (frame)
        return RgbaImage(frame->ToRGBA(), frame->Width(), frame->Height());
    if (jpeg)
        return DecodeJpegToRgba(*jpeg);
    return {};
}

// Returns the current event name even when no image could be made or sent, so the notification can
// still name the event. The result is empty when watch alerts are off or the event has used up its
// images.
std::string MakeWatchAlert(FrameSlot& slot, const CameraSettings& settings) {
    if (!settings.notifyOnMotion || !settings.sendAppleWatchAlerts)
        return {};
    std::string eventName;
    std::shared_ptr<const PixelBuffer> frame;
    std::shared_ptr<const ByteBuffer> jpeg;
    {
        // Test, count and copy share one lock, so parallel callers cannot exceed the limit, and
        // the slow image work below runs without it.
        Guard lock(slot.lock);
        if (slot.watchAlertImageCount >= kMaxWatchAlertImages)
            return {};
        // Counted also when nothing is uploaded below.
        ++slot.watchAlertImageCount;
        eventName = slot.motionEventName;
        frame = slot.latestFrame;
        jpeg = slot.latestJpeg;
    }
    WatchAlertSink* sink = g_sink.load();
    if (eventName.empty() || sink == nullptr)
        return eventName;
    // Milliseconds tell apart several images of one event made within the same second.
    const std::string imageName = LocalTimeName(true);
    const RgbaImage image = AlertBitmap(frame, jpeg);
    if (image.Empty())
        return eventName;
    // The height as single-precision arithmetic gives it: 4:3 makes 234 lines, 16:9 175.
    const float aspect = static_cast<float>(static_cast<double>(image.Width()) /
                                            static_cast<double>(image.Height()));
    const ByteBuffer big = ScaleImageToJpeg(image, kWatchAlertWidth, kWatchAlertWidth / aspect,
                                            kWatchAlertCompression);
    const ByteBuffer thumb =
        ScaleImageToJpeg(image, kWatchAlertThumbSide, kWatchAlertThumbSide, kWatchAlertCompression);
    // The image and its thumbnail go out as a pair; if either fails to scale or to encrypt,
    // nothing is uploaded.
    if (big.Length() == 0 || thumb.Length() == 0)
        return eventName;
    const ByteBuffer material = SessionCipher::DeriveKeyMaterial(settings.login, settings.password);
    const SessionCipher cipher(&material);
    const ByteBuffer sealedImage = cipher.EncryptWithSequence(big, 0);
    const ByteBuffer sealedThumb = cipher.EncryptWithSequence(thumb, 0);
    if (sealedImage.Length() == 0 || sealedThumb.Length() == 0)
        return eventName;
    sink->uploadAppleWatchMotionEventImage(sealedImage, sealedThumb,
                                           HexString(settings.AccountHash()), settings.CameraHash(),
                                           settings.description, eventName, imageName);
    return eventName;
}

// What follows a run that found motion: the watch-alert image, and on an
// alert the motion notification with the event name (empty without images).
void AfterMotion(int index, FrameSlot& slot, const CameraSettings& settings, int32_t result) {
    // Runs for every motion result, since an event may collect several images. On an alert Detect
    // has just set the count to 0, and MakeWatchAlert returns the new event's name.
    const std::string name = MakeWatchAlert(slot, settings);
    if (result == MotionDetector::kMotionAlert)
        CameraStatusTable::SetMotionNotification(index, name);
}

// The frame brought down to target lines; it is taller than that.
PixelBuffer ScaledToLines(const PixelBuffer& frame, int target) {
    // 854x480 brought to 320 lines gives 854 * 320 / 480 = 569, made even as 568. The 64-bit
    // product cannot overflow for int sizes.
    const int64_t width = int64_t{frame.Width()} * target / frame.Height();
    return frame.Scaled(static_cast<int>(width & ~int64_t{1}), target);
}

// The JPEG of frame counter decoded, once for all who need its pixels
// (detection, the recorder, the viewers); an empty picture when it does not
// decode. Decoded outside the lock, kept while the frame is the latest.
ViewerPictures::Picture DecodedForViewers(FrameSlot& slot, int32_t counter,
                                          const ByteBuffer& jpeg) {
    {
        Guard lock(slot.lock);
        if (ViewerPictures::Picture decoded = slot.viewerPictures.Decoded(counter))
            return decoded;
    }
    auto decoded = std::make_shared<const PixelBuffer>(DecodeJpegToYuv(jpeg));
    Guard lock(slot.lock);
    if (slot.frameCounter == counter)
        slot.viewerPictures.SetDecoded(counter, decoded);
    return decoded;
}

}  // namespace

void SetClockForTesting(const Clock* clock) {
    // Stored before the loop, so each detector restarts with the new clock already in force.
    g_testClock.store(clock);
    for (int index = 0; index < kCameraCount; ++index) {
        FrameSlot* slot = Slot(index);
        Guard lock(slot->lock);
        slot->RestartDetector(TheClock());
    }
}

void SetWatchAlertSink(WatchAlertSink* sink) {
    g_sink.store(sink);
}

// The locks live in the slots, which are made on first use, so clearing every slot is enough to
// bring them into being.
void CreateLocks() {
    ClearAll();
}

void ClearAll() {
    for (int index = 0; index < kCameraCount; ++index) {
        FrameSlot* slot = Slot(index);
        std::shared_ptr<const PixelBuffer> frame;
        std::shared_ptr<const ByteBuffer> jpeg;
        // Declared after the two pointers and therefore destroyed before them, which puts the
        // release of the buffers outside the lock.
        Guard lock(slot->lock);
        // The buffers are released after the lock, when this was their last holder.
        frame = slot->latestFrame;
        jpeg = slot->latestJpeg;
        slot->Clear();
    }
}

void OnVideoFrame(int index, PixelBuffer frame) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr || frame.DataSize() == 0)
        return;
    const auto stored = std::make_shared<const PixelBuffer>(std::move(frame));
    std::shared_ptr<const PixelBuffer> previous;
    {
        Guard lock(slot->lock);
        previous = std::exchange(slot->latestFrame, stored);
        slot->CountFrame();
    }
    previous.reset();
    // Viewers of the camera take it on their network thread.
    CameraWakeup::Wake(index);
    if (IsSelected(index))
        PostVideoFrameNotification(index);

    const CameraSettings settings(index);
    int32_t result = MotionDetector::kNoMotion;
    if (IsDue(*slot, settings))
        result = Detect(index, *slot, settings, *stored);
    const bool motion = result != MotionDetector::kNoMotion;
    if (motion)
        AfterMotion(index, *slot, settings, result);
    if (CameraStatusTable::WantsVideoSample(index, motion))
        CameraStatusTable::QueueVideoForRecorder(index, PixelBuffer(*stored), motion);
}

void OnJpegFrame(int index, ByteBuffer jpeg) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr || jpeg.Length() == 0)
        return;
    const auto stored = std::make_shared<const ByteBuffer>(std::move(jpeg));
    std::shared_ptr<const PixelBuffer> previousFrame;
    std::shared_ptr<const ByteBuffer> previousJpeg;
    int32_t counter = 0;
    {
        Guard lock(slot->lock);
        previousFrame = std::exchange(slot->latestFrame, nullptr);
        previousJpeg = std::exchange(slot->latestJpeg, stored);
        slot->CountFrame();
        counter = slot->frameCounter;
    }
    previousFrame.reset();
    previousJpeg.reset();
    CameraWakeup::Wake(index);
    if (IsSelected(index))
        PostVideoFrameNotification(index);
    // The placeholder only stands in for pictures: a camera that went
    // offline shows no motion and records nothing.
    if (IsOfflineImage(*stored))
        return;

    const CameraSettings settings(index);
    const bool wanted = CameraStatusTable::WantsVideoSample(index, false);
    const bool due = IsDue(*slot, settings);
    if (!wanted && !due)
        return;
    const ViewerPictures::Picture decoded = DecodedForViewers(*slot, counter, *stored);
    if (decoded->Width() == 0)
        return;
    int32_t result = MotionDetector::kNoMotion;
    if (due)
        result = Detect(index, *slot, settings, *decoded);
    const bool motion = result != MotionDetector::kNoMotion;
    if (motion)
        AfterMotion(index, *slot, settings, result);
    if (!wanted && !CameraStatusTable::WantsVideoSample(index, motion))
        return;
    CameraStatusTable::QueueVideoForRecorder(index, PixelBuffer(*decoded), motion);
}

void PostVideoFrameNotification(int index) {
    // Observers run later on the main queue and not on the capture thread; the index is captured
    // by value because the closure outlives this call.
    MainQueue::Shared().Post(
        [index] { NotificationCenter::Default().Post(ReceivedVideoFrameNotification(index)); });
}

bool IsMotionDetectionDue(int index) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr)
        return false;
    return IsDue(*slot, CameraSettings(index));
}

// Runs the detector without asking whether it is due; callers check IsMotionDetectionDue first. It
// updates the table's motion flag, but the watch-alert image and the motion notification are left
// to the caller.
int32_t DetectMotion(int index, const PixelBuffer& frame) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr)
        return MotionDetector::kNoMotion;
    return Detect(index, *slot, CameraSettings(index), frame);
}

std::string MakeWatchAlertImage(int index) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr)
        return {};
    return MakeWatchAlert(*slot, CameraSettings(index));
}

// Empty once a JPEG has arrived last, since OnJpegFrame removes the raw frame. The pixels are
// copied after the lock is released.
PixelBuffer LatestFrame(int index) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr)
        return {};
    std::shared_ptr<const PixelBuffer> frame;
    {
        Guard lock(slot->lock);
        frame = slot->latestFrame;
    }
    return frame ? *frame : PixelBuffer();
}

ByteBuffer LatestJpeg(int index) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr)
        return {};
    std::shared_ptr<const ByteBuffer> jpeg;
    {
        Guard lock(slot->lock);
        jpeg = slot->latestJpeg;
    }
    return jpeg ? *jpeg : ByteBuffer();
}

PixelBuffer FrameForViewer(int index, int32_t& lastSeenCounter, int shift) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr || shift < 0 || shift > 1)
        return {};
    const int lines = CameraSettings(index).highRes ? kHighResLines : kNormalLines;
    const int target = (lines >> shift) & ~1;
    std::shared_ptr<const PixelBuffer> frame;
    std::shared_ptr<const ByteBuffer> jpeg;
    ViewerPictures::Picture shown;
    int32_t counter = 0;
    {
        Guard lock(slot->lock);
        if (slot->frameCounter == lastSeenCounter)
            return {};
        lastSeenCounter = counter = slot->frameCounter;
        frame = slot->latestFrame;
        jpeg = slot->latestJpeg;
        shown = slot->viewerPictures.AtLines(counter, target);
    }
    if (shown)
        return PixelBuffer(*shown);
    if (!frame && !jpeg)
        return {};
    const ViewerPictures::Picture source = frame ? frame : DecodedForViewers(*slot, counter, *jpeg);
    if (source->Height() <= target)
        return PixelBuffer(*source);
    shown = std::make_shared<const PixelBuffer>(ScaledToLines(*source, target));
    {
        Guard lock(slot->lock);
        if (slot->frameCounter == counter)
            slot->viewerPictures.SetAtLines(counter, target, shown);
    }
    return PixelBuffer(*shown);
}

// A raw frame is encoded on request, outside the lock; a camera that delivers JPEG gets its stored
// bytes back without another lossy compression.
ByteBuffer PreviewImage(int index) {
    FrameSlot* slot = Slot(index);
    if (slot == nullptr)
        return {};
    std::shared_ptr<const PixelBuffer> frame;
    std::shared_ptr<const ByteBuffer> jpeg;
    {
        Guard lock(slot->lock);
        frame = slot->latestFrame;
        jpeg = slot->latestJpeg;
    }
    if (frame)
        return frame->EncodeJpeg(kJpegQuality);
    return jpeg ? *jpeg : ByteBuffer();
}

}  // namespace vyra::FrameHub

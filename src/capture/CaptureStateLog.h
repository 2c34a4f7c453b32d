// The operational lines of one camera's capture in the system log: "camera
// 2: RTSP capture opened", "camera 2: RTSP capture lost (no data for 10
// s)", "camera 2: RTSP capture back". A loss is written once until the
// capture opens again, and an opening after a loss is "back". Texts name no
// address and no credentials.
//
// Safe from any thread (a reader thread opens and loses, a watchdog on the
// main thread may lose too).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace vyra {

class CaptureStateLog {
public:
    // what names the capture in the lines ("RTSP capture").
    CaptureStateLog(int cameraIndex, std::string what);

    void Opened();
    // Only a capture that is open can be lost; reason is our own text or
    // FFmpeg's.
    void Lost(std::string_view reason);

private:
    enum State : int { kNeverOpened, kOpen, kLost };

    const int m_cameraIndex;
    const std::string m_what;
    std::atomic<int> m_state{kNeverOpened};
};

}  // namespace vyra

#include "capture/CaptureStateLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SystemLogCapture.h"

namespace vyra {
namespace {

TEST(CaptureStateLogTest, ALossIsToldOnceAndTheNextOpeningIsBack) {
    test::SystemLogCapture log;
    CaptureStateLog capture(4, "local video capture");
    capture.Lost("never opened");  // a device that never opened is not lost
    capture.Opened();
    capture.Lost("Input/output error");
    capture.Lost("again");
    capture.Opened();
    capture.Opened();  // a new start after an orderly stop
    capture.Lost("line\nbreak");
    EXPECT_EQ((std::vector<std::string>{
                  "camera 4: local video capture opened",
                  "camera 4: local video capture lost (Input/output error)",
                  "camera 4: local video capture back",
                  "camera 4: local video capture opened",
                  "camera 4: local video capture lost (line break)",
              }),
              log.Lines());
}

}  // namespace
}  // namespace vyra

/*
 * Builds the text of one pan/tilt request. The camera URL picks a Family, whose prefix and
 * direction word make the request line; BuildPTZRequest then adds the header lines. Nothing is
 * stored between calls.
 */
#include "capture/PTZRequest.h"

#include "capture/CameraUrl.h"
#include "capture/HttpRequest.h"

namespace vyra {

namespace {

struct Family {
    const char* prefix;
    const char* words[4];  // up, down, left, right
};

constexpr Family kCgiMjpg = {"POST /admin/ptctl.cgi?move=", {"up", "down", "left", "right"}};
// These cameras turn left on command 6 and right on command 4.
constexpr Family kVideoCgi = {"GET /decoder_control.cgi?command=",
                              {"0&onestep=1", "2&onestep=1", "6&onestep=1", "4&onestep=1"}};
// The parameter name differs by axis, so it is part of the word and not of the prefix.
constexpr Family kVideoMjpg = {"GET /?", {"tilt=up", "tilt=down", "pan=left", "pan=right"}};
constexpr Family kNphMotionJpeg = {"GET /nphControlCamera?Language=0&Direction=",
                                   {"TiltUp", "TiltDown", "PanLeft", "PanRight"}};

const Family& FamilyOf(const std::string& url) {
    if (IsVideoCgiUrl(url))
        return kVideoCgi;
    if (IsVideoMjpgUrl(url))
        return kVideoMjpg;
    if (IsNphMotionJpegUrl(url))
        return kNphMotionJpeg;
    // Any URL that none of the tests knows gets this dialect.
    return kCgiMjpg;
}

}  // namespace

std::string PTZRequestLine(const std::string& mjpegUrl, const std::string& login,
                           const std::string& password, PTZDirection direction) {
    const Family& family = FamilyOf(mjpegUrl);
    std::string line = family.prefix;
    // Guards the array index: 1 to 4 become words[0] to words[3], while 0 or 5 leaves the bare
    // prefix.
    if (direction >= kPTZUp && direction <= kPTZRight)
        line += family.words[direction - kPTZUp];
    // Comparing addresses works because FamilyOf returns a reference to one of the constants
    // above.
    if (&family == &kVideoCgi)
        line += "&user=" + PercentEncode(login) + "&pwd=" + PercentEncode(password);
    return line;
}

std::string BuildPTZRequest(const std::string& mjpegUrl, const std::string& hostUrl,
                            const std::string& login, const std::string& password,
                            PTZDirection direction) {
    return PTZRequestLine(mjpegUrl, login, password, direction) + " HTTP/1.1\r\n" +
           HttpHostLine(hostUrl) + HttpUserAgentLine() +
           HttpBasicAuthorizationLine(login, password) + "Content-Length: 0\r\n\r\n";
}

}  // namespace vyra

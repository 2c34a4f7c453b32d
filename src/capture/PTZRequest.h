// The pan/tilt request of an HTTP network camera, in its vendor's CGI
// dialect, chosen by the camera URL's family. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace vyra {

// A viewer's pan/tilt command. Other values pass through and make requests
// without a direction word.
using PTZDirection = int32_t;
inline constexpr PTZDirection kPTZUp = 1;
inline constexpr PTZDirection kPTZDown = 2;
inline constexpr PTZDirection kPTZLeft = 3;
inline constexpr PTZDirection kPTZRight = 4;

// The request line's target for the family of mjpegUrl (tested "/video.cgi",
// "/video.mjpg", "/nphMotionJpeg", else the CGI-MJPEG family), with method:
//   CGI-MJPEG   POST /admin/ptctl.cgi?move=up|down|left|right
//   video.cgi   GET /decoder_control.cgi?command=0|2|6|4&onestep=1&user=L&pwd=P
//   video.mjpg  GET /?tilt=up|tilt=down|pan=left|pan=right
//   nph         GET /nphControlCamera?Language=0&Direction=TiltUp|TiltDown|PanLeft|PanRight
// Login and password are percent-encoded.
std::string PTZRequestLine(const std::string& mjpegUrl, const std::string& login,
                           const std::string& password, PTZDirection direction);

// The whole request: the line above with " HTTP/1.1", then "Host" (of
// hostUrl), "User-Agent", Basic "Authorization" unless login and password
// are both empty, "Content-Length: 0" and the empty line.
std::string BuildPTZRequest(const std::string& mjpegUrl, const std::string& hostUrl,
                            const std::string& login, const std::string& password,
                            PTZDirection direction);

}  // namespace vyra

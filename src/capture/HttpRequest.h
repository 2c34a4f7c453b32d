// The HTTP/1.x request pieces every network-camera request shares (the MJPEG
// reader, the pan/tilt request): the "Host", "User-Agent" and Basic
// "Authorization" lines, query escaping, the checks that keep outside text
// from splitting a request, and the error texts the readers show. Each line
// ends in "\r\n". Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace vyra {

// Error texts a camera's readers set for the Camera tab.
inline constexpr const char* kCameraConnectFailedText =
    "Your network IP camera could not be connected to. Please make sure that the Camera URL "
    "contains the correct network address for your camera.";
inline constexpr const char* kCameraAuthorizationFailedText =
    "401 - Webcam Authorization Failure - Please make sure that the Camera Login and Password are "
    "correct and try again.";
// printf format; the argument is the errno of the failed send.
inline constexpr const char* kCameraSendErrorFormat = "Socket Error Sending Request : %d";

// "Host: " + the URL's host, with ":" and the port unless it is 80.
std::string HttpHostLine(const std::string& url);
// "User-Agent: VyraSource 1.3.4.7".
std::string HttpUserAgentLine();
// "Authorization: Basic " + Base64 of login ":" password; empty when both
// are empty (the camera wants no credentials).
std::string HttpBasicAuthorizationLine(const std::string& login, const std::string& password);

// RFC 3986 percent-encoding of everything but the unreserved characters
// (letters, digits, "-", ".", "_", "~"), for values put into a query.
std::string PercentEncode(const std::string& text);
// "%XX" becomes its byte; a "%" without two hexadecimal digits stays as is.
std::string PercentDecode(const std::string& text);
// A byte below 0x20 or 0x7f: such text would end or split a request line or
// header, so it is refused before any request is built from it.
bool HasControlCharacter(const std::string& text);
// A URL that may go into a request: at most kMaxCameraUrlLength bytes and
// no control character.
bool IsUsableCameraUrl(const std::string& url);

// The first position of needle in text at or after from, ASCII letters
// compared without case; npos when absent.
size_t FindIgnoringCase(const std::string& text, const std::string& needle, size_t from = 0);

}  // namespace vyra

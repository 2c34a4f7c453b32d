// Taking a network camera's URL ("MJPEGURL") apart and telling its vendor
// family by path. A URL here is "scheme://[user-info@]host[:port][/path]";
// nothing is resolved or decoded. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace vyra {

// Longest camera URL the readers accept; longer ones are refused before
// anything is built from them.
inline constexpr size_t kMaxCameraUrlLength = 1023;

// The host: the text after the first "://", cut at the first "/", without
// user-info (up to the last "@"), then cut at the first ":". Empty when the
// URL has no "://".
std::string UrlHost(const std::string& url);
// -1 when the URL has no "://"; 80 when the host part (as for UrlHost) names
// no port or no digit follows its ":"; else the decimal port after it.
int UrlPort(const std::string& url);
// From the first "/" after "://" to the end, query included; "/" when there
// is no such "/"; empty when the URL has no "://".
std::string UrlPath(const std::string& url);
// The URL up to, not including, the first "/" after "://"; the whole URL
// when there is no such "/" or no "://".
std::string UrlBase(const std::string& url);

// Vendor families, by a path fragment anywhere in the URL, ignoring case.
// "/cgi/mjpg/mjpg.cgi", "/cgi/mjpg/mjpeg.cgi", "/cgi/jpg/image.cgi" or
// "/cgi/mjpg.cgi".
bool IsCgiMjpgUrl(const std::string& url);
bool IsVideoCgiUrl(const std::string& url);       // "/video.cgi"
bool IsVideoMjpgUrl(const std::string& url);      // "/video.mjpg"
bool IsNphMotionJpegUrl(const std::string& url);  // "/nphmotionjpeg"

}  // namespace vyra

/*
 * Maps a camera's URL to its audio family, and a family back to an HTTP audio URL on the same
 * host.
 */
#include "capture/CameraAudioKind.h"

#include "capture/CameraUrl.h"

namespace vyra {

// The tests run in order, so a URL matching more than one takes the first family.
std::optional<CameraAudioKind> CameraAudioKindForUrl(const std::string& url) {
    if (IsCgiMjpgUrl(url))
        return CameraAudioKind::kCgiPcm;
    if (IsVideoMjpgUrl(url))
        return CameraAudioKind::kPlainPcm;
    if (IsVideoCgiUrl(url))
        return CameraAudioKind::kAsf;
    return std::nullopt;
}

std::string CameraAudioUrl(CameraAudioKind kind, const std::string& cameraUrl) {
    const char* path = nullptr;
    switch (kind) {
        case CameraAudioKind::kCgiPcm:
            path = "/cgi/audio/audio.cgi?type=PCM";
            break;
        case CameraAudioKind::kPlainPcm:
            path = "/audio.pcm";
            break;
        case CameraAudioKind::kAsf:
            path = "/videostream.asf?rate=23";
            break;
    }
    // Reached with null only when an integer outside the enumerators was cast to the kind.
    if (path == nullptr)
        return {};
    // A negative port is replaced by 80, HTTP's default.
    const int port = UrlPort(cameraUrl);
    return "http://" + UrlHost(cameraUrl) + ":" + std::to_string(port < 0 ? 80 : port) + path;
}

}  // namespace vyra

// The three families of network cameras whose microphone the camera-audio
// reader can play, told by the camera's URL; the family fixes the audio URL
// and its stream format. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace vyra {

enum class CameraAudioKind : int {
    // "/cgi/audio/audio.cgi?type=PCM": multipart parts of 16-bit PCM, each
    // after a 28-byte prefix.
    kCgiPcm = 0,
    // "/audio.pcm": multipart parts of 16-bit PCM.
    kPlainPcm = 1,
    // "/videostream.asf?rate=23": ASF with IMA ADPCM audio.
    kAsf = 2,
};

// The family of a camera URL ("MJPEGURL"); none for a camera without audio.
std::optional<CameraAudioKind> CameraAudioKindForUrl(const std::string& url);

// The audio URL on the camera URL's host and port; empty for a kind outside
// the three.
std::string CameraAudioUrl(CameraAudioKind kind, const std::string& cameraUrl);

}  // namespace vyra

/*
 * Fills a sample by copying through optional pointers or by moving from values.
 */
#include "media/MediaSample.h"

#include <utility>

namespace vyra {

MediaSample::MediaSample(const PixelBuffer* video, const AudioSample* audio, int32_t motion) {
    if (video != nullptr) {
        m_video = *video;
        m_motion = motion;
    }
    if (audio != nullptr)
        m_audio = *audio;
}

// A caller that passes an rvalue frame has no pixels copied.
MediaSample::MediaSample(PixelBuffer video, int32_t motion)
    : m_video(std::move(video)), m_motion(motion) {}

MediaSample::MediaSample(AudioSample audio) : m_audio(std::move(audio)) {}

}  // namespace vyra

// One element of the event recorder's queue: a video frame (with the motion
// flag it was queued with) or an audio sample. A value type; frames and
// samples are moved in where ownership passes. Not synchronised: the
// live-state table holds queued samples under its lock and hands them over.
#pragma once

#include <cstdint>

#include "media/AudioSample.h"
#include "media/PixelBuffer.h"

namespace vyra {

class MediaSample {
public:
    MediaSample() = default;
    // Copies what is given; motion is kept only together with a video frame.
    MediaSample(const PixelBuffer* video, const AudioSample* audio, int32_t motion);
    // A video sample; motion is 1 when motion was found in the frame.
    MediaSample(PixelBuffer video, int32_t motion);
    // An audio sample.
    explicit MediaSample(AudioSample audio);

    MediaSample(const MediaSample&) = default;
    MediaSample& operator=(const MediaSample&) = default;
    MediaSample(MediaSample&&) noexcept = default;
    MediaSample& operator=(MediaSample&&) noexcept = default;

    // The video width is not 0.
    bool HasVideo() const { return m_video.Width() != 0; }
    // The audio data is not empty.
    bool HasAudio() const { return m_audio.Data().Length() != 0; }

    PixelBuffer& Video() { return m_video; }
    const PixelBuffer& Video() const { return m_video; }
    AudioSample& Audio() { return m_audio; }
    const AudioSample& Audio() const { return m_audio; }
    int32_t Motion() const { return m_motion; }

private:
    PixelBuffer m_video;
    AudioSample m_audio;
    int32_t m_motion = 0;
};

}  // namespace vyra

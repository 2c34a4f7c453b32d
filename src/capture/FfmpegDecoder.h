// One opened FFmpeg decoder of a capture stream and its decoded-frame
// object: a packet goes in, every frame it yields goes to the caller. Each
// failure says at which step it happened, so a reader can word it as its
// own log does.
//
// Threads: used by the one reader thread that opened it.
#pragma once

#include <functional>

#include "capture/FfmpegObjects.h"

namespace vyra {

class FfmpegDecoder {
public:
    enum class Step {
        kNone,        // success
        kNoCodec,     // FFmpeg has no decoder for the codec
        kAllocate,    // the codec context could not be made
        kParameters,  // the stream's parameters were refused
        kOpen,        // avcodec_open2 failed
        kSend,        // avcodec_send_packet failed
        kReceive,     // avcodec_receive_frame failed (not EAGAIN, not EOF)
        kUse,         // the caller refused a frame
    };
    struct Result {
        Step step = Step::kNone;
        int error = 0;  // FFmpeg's code, 0 where the step has none
        bool Ok() const { return step == Step::kNone; }
    };

    // Opens the decoder of the codec parameters. The codec is known from
    // kParameters on (Codec() is set), even when the opening fails later.
    Result Open(const AVCodecParameters& parameters);
    bool IsOpen() const { return m_opened; }
    const AVCodec* Codec() const { return m_codec; }
    AVCodecID CodecId() const { return m_context ? m_context->codec_id : AV_CODEC_ID_NONE; }

    // Sends the packet and hands each frame it yields to use (unreferenced
    // after it), until the decoder wants more input or use returns false.
    Result Decode(const AVPacket& packet, const std::function<bool(AVFrame&)>& use);

private:
    const AVCodec* m_codec = nullptr;
    CodecContextPtr m_context;
    FramePtr m_frame;
    bool m_opened = false;
};

}  // namespace vyra

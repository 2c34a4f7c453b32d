// Owners of the FFmpeg objects the capture readers use: each frees its object
// with FFmpeg's own function, so no early return of a reader leaks one.
// Plain values; an owner belongs to the thread that holds it.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vyra {

struct FfmpegFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(SwsContext* context) const { sws_freeContext(context); }
    void operator()(SwrContext* context) const { swr_free(&context); }
    void operator()(AVDictionary* options) const { av_dict_free(&options); }
};

// An opened input (closed with avformat_close_input).
using InputContextPtr = std::unique_ptr<AVFormatContext, FfmpegFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FfmpegFree>;
using PacketPtr = std::unique_ptr<AVPacket, FfmpegFree>;
using FramePtr = std::unique_ptr<AVFrame, FfmpegFree>;
using ScalerPtr = std::unique_ptr<SwsContext, FfmpegFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, FfmpegFree>;
using DictionaryPtr = std::unique_ptr<AVDictionary, FfmpegFree>;

}  // namespace vyra

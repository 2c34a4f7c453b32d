#include "capture/FfmpegDecoder.h"

namespace vyra {

FfmpegDecoder::Result FfmpegDecoder::Open(const AVCodecParameters& parameters) {
    m_opened = false;
    m_codec = avcodec_find_decoder(parameters.codec_id);
    if (m_codec == nullptr)
        return {Step::kNoCodec, 0};
    m_context.reset(avcodec_alloc_context3(m_codec));
    if (!m_context)
        return {Step::kAllocate, AVERROR(ENOMEM)};
    const int copied = avcodec_parameters_to_context(m_context.get(), &parameters);
    if (copied < 0) {
        m_context.reset();
        return {Step::kParameters, copied};
    }
    const int opened = avcodec_open2(m_context.get(), m_codec, nullptr);
    if (opened < 0) {
        m_context.reset();
        return {Step::kOpen, opened};
    }
    m_frame.reset(av_frame_alloc());
    if (!m_frame) {
        m_context.reset();
        return {Step::kAllocate, AVERROR(ENOMEM)};
    }
    m_opened = true;
    return {};
}

FfmpegDecoder::Result FfmpegDecoder::Decode(const AVPacket& packet,
                                            const std::function<bool(AVFrame&)>& use) {
    const int sent = avcodec_send_packet(m_context.get(), &packet);
    if (sent < 0)
        return {Step::kSend, sent};
    while (true) {
        const int received = avcodec_receive_frame(m_context.get(), m_frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return {};
        if (received < 0)
            return {Step::kReceive, received};
        const bool taken = use(*m_frame);
        av_frame_unref(m_frame.get());
        if (!taken)
            return {Step::kUse, 0};
    }
}

}  // namespace vyra

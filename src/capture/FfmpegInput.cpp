#include "capture/FfmpegInput.h"

#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace vyra {

FfmpegInput::FfmpegInput(std::function<bool()> interrupted)
    : m_interrupted(std::move(interrupted)),
      m_packet(av_packet_alloc()),
      m_spare(av_packet_alloc()) {}

int FfmpegInput::InterruptCallback(void* opaque) {
    return static_cast<const FfmpegInput*>(opaque)->Interrupted() ? 1 : 0;
}

int FfmpegInput::Open(const std::string& url, const AVInputFormat* format, DictionaryPtr options,
                      bool nonBlocking) {
    m_context.reset();
    if (!m_packet || !m_spare)
        return AVERROR(ENOMEM);
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr)
        return AVERROR(ENOMEM);
    context->interrupt_callback.callback = InterruptCallback;
    context->interrupt_callback.opaque = this;
    if (nonBlocking)
        context->flags |= AVFMT_FLAG_NONBLOCK;
    AVDictionary* passed = options.release();
    const int opened = avformat_open_input(&context, url.c_str(), format, &passed);
    av_dict_free(&passed);
    // On a failure avformat_open_input has freed the context.
    if (opened < 0)
        return opened;
    m_context.reset(context);
    return 0;
}

int FfmpegInput::FirstStream(AVMediaType type) const {
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        if (m_context->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    }
    return -1;
}

FfmpegDecoder::Result FfmpegInput::OpenDecoder(int stream, FfmpegDecoder& decoder) const {
    return decoder.Open(*Stream(stream).codecpar);
}

int FfmpegInput::ReadPackets(const std::function<int(AVPacket&)>& handle,
                             const std::function<bool()>& notReady) {
    while (!Interrupted()) {
        const int read = av_read_frame(m_context.get(), m_packet.get());
        if (read == AVERROR(EAGAIN) && notReady) {
            if (!notReady())
                return 0;
            continue;
        }
        if (read < 0)
            return read;
        const int answer = Interrupted() ? kStop : handle(*m_packet);
        av_packet_unref(m_packet.get());
        if (answer < 0)
            return answer;
        if (answer == kStop)
            return 0;
    }
    return 0;
}

int FfmpegInput::SkipToNewest(AVPacket& packet, int stream, int maxPackets) {
    for (int skipped = 0; skipped < maxPackets; ++skipped) {
        const int read = av_read_frame(m_context.get(), m_spare.get());
        if (read < 0)
            return read == AVERROR(EAGAIN) ? 0 : read;
        if (m_spare->stream_index == stream) {
            av_packet_unref(&packet);
            av_packet_move_ref(&packet, m_spare.get());
        } else {
            av_packet_unref(m_spare.get());
        }
    }
    return 0;
}

std::string FfmpegInput::ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace vyra

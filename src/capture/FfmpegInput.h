// One FFmpeg input of a capture reader (a libavdevice device of a local
// camera, an RTSP camera's stream): the opening under an interrupt check,
// the choice of streams and their decoders, and the read loop that hands
// each packet on until the input fails, ends or is interrupted. FFmpeg's
// error codes come back as values; the readers turn them into their own
// texts with ErrorText.
//
// Threads: one reader thread opens and reads an instance. The interrupt
// check is called by FFmpeg on that thread, while it blocks, and must be
// cheap and safe against the thread that asks for the stop.
#pragma once

#include <functional>
#include <string>

#include "capture/FfmpegDecoder.h"
#include "capture/FfmpegObjects.h"

namespace vyra {

class FfmpegInput {
public:
    // A packet handler's answers besides a negative FFmpeg error, which
    // ends the loop with that error.
    static constexpr int kGoOn = 0;
    static constexpr int kStop = 1;

    // True once the reader is told to stop: an opening or a read that
    // blocks is abandoned (FFmpeg returns AVERROR_EXIT).
    explicit FfmpegInput(std::function<bool()> interrupted);
    FfmpegInput(const FfmpegInput&) = delete;
    FfmpegInput& operator=(const FfmpegInput&) = delete;

    // Opens url with the input format (null: FFmpeg probes) and the
    // options; a non-blocking input answers EAGAIN instead of waiting for
    // data. 0, or FFmpeg's error code (the input stays closed).
    int Open(const std::string& url, const AVInputFormat* format, DictionaryPtr options,
             bool nonBlocking);
    bool IsOpen() const { return m_context != nullptr; }
    bool Interrupted() const { return m_interrupted(); }

    // The first stream of that media type, -1 when there is none.
    int FirstStream(AVMediaType type) const;
    const AVStream& Stream(int index) const { return *m_context->streams[index]; }
    // Opens decoder for the stream's codec parameters (FfmpegDecoder::Open).
    FfmpegDecoder::Result OpenDecoder(int stream, FfmpegDecoder& decoder) const;

    // Reads until interrupted, a read fails (a non-blocking input's EAGAIN
    // goes to notReady, which waits and returns false to end, when given;
    // without it EAGAIN is a failure like any other) or handle ends the
    // loop. handle sees every packet, which is released after it; it
    // answers kGoOn, kStop or an error. Returns the error that ended the
    // loop, else 0.
    int ReadPackets(const std::function<int(AVPacket&)>& handle,
                    const std::function<bool()>& notReady = {});
    // For a live device: the packets that waited behind packet are read up
    // to the first EAGAIN (at most maxPackets), and the newest of the
    // stream replaces packet. 0, or the error a read failed with.
    int SkipToNewest(AVPacket& packet, int stream, int maxPackets);

    // FFmpeg's text of an error code.
    static std::string ErrorText(int error);

private:
    static int InterruptCallback(void* opaque);

    const std::function<bool()> m_interrupted;
    InputContextPtr m_context;
    PacketPtr m_packet;
    PacketPtr m_spare;
};

}  // namespace vyra

/*
 * Checks a Vorbis encoder and decoder against each other and against independent implementations:
 * libvorbis, libogg, ogginfo and ffmpeg. Tone makes captured audio and EncodeAll turns it into
 * packets, which go either straight to DecodeAll or through OggFile to the command-line tools.
 * Vorbis is lossy, so the result is judged by Frequency and Rms and not sample by sample. Both
 * codec objects carry state from packet to packet, so packets must be passed on in order, after
 * the three headers.
 */
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "media/AudioSample.h"
#include "media/VorbisDecoder.h"
#include "media/VorbisEncoder.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Captured mono float audio as the capture paths deliver it: a tone in
// blocks of 1024 frames.
std::vector<AudioSample> Tone(int rate, double hz, double seconds) {
    std::vector<AudioSample> samples;
    // At 16000 Hz, 2 seconds give 32000 frames: 31 full blocks and a last one of 256.
    const int total = static_cast<int>(rate * seconds);
    for (int start = 0; start < total; start += 1024) {
        std::vector<float> block;
        // The phase comes from the index in the whole tone, not in the block, so the sine
        // continues across block borders without a jump that would disturb the measured frequency.
        for (int i = start; i < std::min(total, start + 1024); ++i)
            block.push_back(static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / rate)));
        samples.emplace_back(block.data(), static_cast<uint32_t>(block.size() * 4),
                             AudioSample::kKindPcm, rate, 1, 32, 1, 9, 4, 4);
    }
    return samples;
}

// One sample may give no packets or several, since the encoder gathers input into its own blocks.
// Nothing marks the end of the input, so a later call with the same encoder continues the stream.
std::vector<AudioSample> EncodeAll(VorbisEncoder& encoder, const std::vector<AudioSample>& input) {
    std::vector<AudioSample> packets;
    for (const AudioSample& sample : input)
        for (AudioSample& packet : encoder.Encode(sample)) packets.push_back(std::move(packet));
    return packets;
}

// Copies instead of casting the pointer, because the bytes need not be aligned for float. A
// remainder of 1 to 3 bytes is dropped, and empty input skips the copy, so a null pointer is fine
// with length 0.
std::vector<float> Floats(const uint8_t* bytes, size_t length) {
    std::vector<float> values(length / 4);
    if (!values.empty())
        std::memcpy(values.data(), bytes, values.size() * 4);
    return values;
}

// Frequency from the upward zero crossings of the middle 80 % (the codec's
// start-up and tail left out).
double Frequency(const std::vector<float>& pcm, int rate) {
    // For 32000 samples the window runs from 3200 to 28800.
    const size_t begin = pcm.size() / 10, end = pcm.size() - pcm.size() / 10;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i)
        if (pcm[i - 1] < 0 && pcm[i] >= 0)
            ++crossings;
    // 440 Hz at a rate of 16000 crosses upward 704 times in 25600 samples, and 704 * 16000 / 25600
    // = 440. One crossing more or less shifts the result by 0.625 Hz. Empty input gives 0, which
    // fails the callers' checks.
    return end > begin ? crossings * double(rate) / double(end - begin) : 0;
}

// Level over the same middle part that Frequency uses. A sine with peak 0.5 has an RMS of 0.5 /
// sqrt(2), about 0.354.
double Rms(const std::vector<float>& pcm) {
    const size_t begin = pcm.size() / 10, end = pcm.size() - pcm.size() / 10;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(pcm[i]) * pcm[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0;
}

// The packet borrows the bytes, so the buffer must outlive it. The const_cast is needed because
// libogg's field isn't const. Number 0 marks the beginning of the stream, which libvorbis demands
// of the identification header; granule position and end flag stay 0 for the caller to set.
ogg_packet Packet(const ByteBuffer& bytes, int64_t number) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(bytes.Data());
    packet.bytes = bytes.Length();
    packet.b_o_s = number == 0;
    packet.packetno = number;
    return packet;
}

// A Vorbis stream made directly with libvorbis, for the formats the
// system's encoder does not make (more than one channel).
struct Stream {
    std::vector<ByteBuffer> headers;
    std::vector<AudioSample> packets;
};

// Makes one sine per entry of channelHz, so the length of that list is the channel count. If
// libvorbis refuses the format, the stream comes back without headers, which callers can test for.
Stream LibvorbisStream(int rate, const std::vector<double>& channelHz, double seconds) {
    const int channels = static_cast<int>(channelHz.size());
    vorbis_info info;
    vorbis_info_init(&info);
    Stream stream;
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.1f) != 0)
        return stream;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_packet h[3];
    // Fills the identification, comment and setup headers, in the order a decoder must receive
    // them.
    vorbis_analysis_headerout(&dsp, &comment, &h[0], &h[1], &h[2]);
    for (const ogg_packet& p : h) stream.headers.emplace_back(p.packet, p.bytes);

    const int total = static_cast<int>(rate * seconds);
    int written = 0;
    // The three headers count as packets 0 to 2, so audio starts at 3, as it does with
    // VorbisEncoder.
    int32_t sequence = 3;
    // Takes out everything the library can produce so far: each finished block is analysed and
    // handed to the bitrate manager, which then releases the packets. Both calls are loops because
    // one write can complete several blocks.
    auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                AudioSample sample(packet.packet, packet.bytes, AudioSample::kKindVorbisPacket,
                                   rate, static_cast<uint8_t>(channels), 0, 0, 0, 0, 0);
                sample.SetSequence(sequence++);
                stream.packets.push_back(std::move(sample));
            }
        }
    };
    while (written < total) {
        const int n = std::min(1024, total - written);
        // The library lends one array per channel, not interleaved, with room for n values. They
        // must be filled before vorbis_analysis_wrote hands them back.
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer[ch][i] = static_cast<float>(
                    0.5 * std::sin(2 * kPi * channelHz[ch] * (written + i) / rate));
        vorbis_analysis_wrote(&dsp, n);
        written += n;
        drain();
    }
    // A count of 0 tells libvorbis that the input has ended; the drain after it collects the final
    // blocks, which would otherwise be lost.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    // Torn down in reverse order of set-up: the block depends on dsp, and dsp refers to info, so
    // info goes last.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return stream;
}

// Decodes every packet, checking the fields each result carries.
std::vector<float> DecodeAll(VorbisDecoder& decoder, const std::vector<AudioSample>& packets) {
    std::vector<float> pcm;
    for (const AudioSample& packet : packets) {
        // The first packet of a Vorbis stream gives no samples, as there is no earlier block to
        // overlap with. Such an empty result must still carry the packet's sequence, rate and
        // channels.
        const AudioSample out = decoder.Decode(packet);
        EXPECT_EQ(out.Sequence(), packet.Sequence());
        EXPECT_EQ(out.SampleRate(), packet.SampleRate());
        EXPECT_EQ(out.Channels(), packet.Channels());
        EXPECT_EQ(out.Kind(), 0);
        EXPECT_EQ(out.BytesPerFrame(), 0);
        EXPECT_EQ(out.Data().Length() % 4, 0u);
        const std::vector<float> values = Floats(out.Data().Data(), out.Data().Length());
        pcm.insert(pcm.end(), values.begin(), values.end());
    }
    return pcm;
}

// Wraps header and audio packets in an Ogg file with libogg: the headers on
// pages of their own, granule positions from each packet's block size, the
// last packet ending the stream.
std::vector<uint8_t> OggFile(const std::vector<ByteBuffer>& headers,
                             const std::vector<AudioSample>& packets) {
    std::vector<uint8_t> file;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    // The headers are parsed first because a packet's block size can't be read without the modes
    // in the setup header.
    for (int i = 0; i < 3; ++i) {
        ogg_packet header = Packet(headers[i], i);
        EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &header), 0) << "header " << i;
    }
    ogg_stream_state ogg;
    // The second argument is the stream's serial number; a fixed one keeps the file the same from
    // run to run.
    ogg_stream_init(&ogg, 0x5eed);
    ogg_page page;
    auto appendPage = [&] {
        file.insert(file.end(), page.header, page.header + page.header_len);
        file.insert(file.end(), page.body, page.body + page.body_len);
    };
    // Queues the headers, after which flushing forces out even part-filled pages. Audio therefore
    // starts on a fresh page, as the Ogg mapping for Vorbis requires.
    for (int i = 0; i < 3; ++i) {
        ogg_packet header = Packet(headers[i], i);
        ogg_stream_packetin(&ogg, &header);
    }
    while (ogg_stream_flush(&ogg, &page) != 0) appendPage();
    long previous = 0;
    int64_t granule = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet = Packet(packets[i].Data(), packets[i].Sequence());
        const long size = vorbis_packet_blocksize(&info, &packet);
        // Neighbouring blocks overlap, and each pair completes a quarter of either length: blocks
        // of 256 and 2048 give 2304 / 4 = 576 samples. The first packet adds nothing, so its
        // granule position stays 0.
        if (previous > 0)
            granule += (previous + size) / 4;
        previous = size;
        packet.granulepos = granule;
        // Without the end mark on the last packet the stream would count as cut short.
        packet.e_o_s = i + 1 == packets.size();
        ogg_stream_packetin(&ogg, &packet);
        while (ogg_stream_pageout(&ogg, &page) != 0) appendPage();
    }
    while (ogg_stream_flush(&ogg, &page) != 0) appendPage();
    ogg_stream_clear(&ogg);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return file;
}

// Gives each test a temporary folder of its own for the files exchanged with the command-line
// tools.
class VorbisOracleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no file is written to a path
    // without a folder.
    void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }

    std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = m_folder.Path() / name;
        // The unnamed stream is destroyed at the end of this statement, which closes the file; a
        // tool started afterwards sees all of it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // ffmpeg's own Vorbis decoder's mono float output, empty on failure.
    std::vector<float> FfmpegDecode(const std::filesystem::path& ogg) {
        // The name is fixed and -y overwrites the file, so each call replaces the last result; the
        // samples are in memory by the time the function returns.
        const auto raw = m_folder.Path() / "decoded.f32";
        const test::CommandResult result =
            test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + ogg.string() +
                             "' -f f32le -ac 1 -y '" + raw.string() + "' 2>&1");
        if (result.exitCode != 0) {
            // ADD_FAILURE is used because the fatal assertions can't return from a function that
            // has a result. The test goes on with an empty vector and fails its size check too.
            ADD_FAILURE() << "ffmpeg: " << result.output;
            return {};
        }
        std::ifstream in(raw, std::ios::binary);
        const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        // The file holds little-endian floats that are reinterpreted as they are, so this needs a
        // little-endian host.
        return Floats(bytes.data(), bytes.size());
    }

    test::TempFolder m_folder{"vorbis-codec"};
};

TEST_F(VorbisOracleTest, PacketsInOggPassOgginfoAndDecodeToTheTone) {
    for (const int rate : {8000, 16000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        VorbisEncoder encoder;
        ASSERT_TRUE(encoder.Init(rate));
        const std::vector<ByteBuffer> headers = encoder.HeaderPackets();
        ASSERT_EQ(headers.size(), 3u);
        // A Vorbis header starts with its type byte, 1, 3 or 5, followed by the six letters
        // "vorbis". That makes 7 bytes, and the length check above asks for more than that.
        const uint8_t types[] = {1, 3, 5};
        for (int i = 0; i < 3; ++i) {
            ASSERT_GT(headers[i].Length(), 7u);
            EXPECT_EQ(headers[i].Data()[0], types[i]);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(headers[i].Data()) + 1, 6),
                      "vorbis");
        }

        const double seconds = 2.0;
        const std::vector<AudioSample> packets = EncodeAll(encoder, Tone(rate, 440, seconds));
        ASSERT_GT(packets.size(), 10u);
        for (size_t i = 0; i < packets.size(); ++i) {
            const AudioSample& p = packets[i];
            EXPECT_EQ(p.Sequence(), static_cast<int32_t>(3 + i));
            EXPECT_EQ(p.Kind(), AudioSample::kKindVorbisPacket);
            EXPECT_EQ(p.SampleRate(), rate);
            EXPECT_EQ(p.Channels(), 1);
            EXPECT_EQ(p.BitsPerChannel(), 0);
            EXPECT_EQ(p.FramesPerPacket(), 0);
            EXPECT_EQ(p.FormatFlags(), 0);
            EXPECT_EQ(p.BytesPerPacket(), 0);
            EXPECT_EQ(p.BytesPerFrame(), 0);
            EXPECT_GT(p.Data().Length(), 0u);
        }

        const auto ogg = Write("tone.ogg", OggFile(headers, packets));
        const test::CommandResult info = test::RunCommand("ogginfo '" + ogg.string() + "' 2>&1");
        EXPECT_EQ(info.exitCode, 0) << info.output;
        // The text is searched as well as the exit code, so a complaint that is merely printed
        // also fails the test.
        EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Rate: " + std::to_string(rate)), std::string::npos)
            << info.output;

        const std::vector<float> decoded = FfmpegDecode(ogg);
        // The stream holds what was written up to the last whole block.
        EXPECT_GT(decoded.size(), rate * seconds * 0.85);
        // Granule positions count from 0 and cover whole blocks, so the file can't claim more
        // samples than were put in. At 8000 Hz the accepted range is above 13600 and up to 16000.
        EXPECT_LE(decoded.size(), rate * seconds);
        EXPECT_NEAR(Frequency(decoded, rate), 440.0, 4.0);
        EXPECT_NEAR(Rms(decoded), 0.5 / std::sqrt(2.0), 0.1);
    }
}

TEST(VorbisCodecTest, DecoderRoundTripKeepsTheTone) {
    for (const int rate : {16000, 44100}) {
        SCOPED_TRACE(rate);
        VorbisEncoder encoder;
        ASSERT_TRUE(encoder.Init(rate));
        const std::vector<AudioSample> packets = EncodeAll(encoder, Tone(rate, 440, 2.0));
        VorbisDecoder decoder;
        // The packets go straight from encoder to decoder without an Ogg file. The headers are
        // fetched after encoding here, so the encoder must still offer them then.
        ASSERT_TRUE(decoder.InitVorbis(encoder.HeaderPackets()));
        ASSERT_TRUE(decoder.IsInitialized());
        const std::vector<float> pcm = DecodeAll(decoder, packets);
        EXPECT_GT(pcm.size(), rate * 2.0 * 0.85);
        EXPECT_NEAR(Frequency(pcm, rate), 440.0, 4.0);
        EXPECT_NEAR(Rms(pcm), 0.5 / std::sqrt(2.0), 0.1);
    }
}

TEST(VorbisCodecTest, DecoderKeepsTheFirstChannelOfAStereoStream) {
    const int rate = 44100;
    const double seconds = 1.5;
    // Both channel orders are tried, so a decoder that kept the second channel, or always the
    // higher or lower tone, would fail one round.
    for (const auto& hz : {std::vector<double>{440, 1000}, std::vector<double>{1000, 440}}) {
        SCOPED_TRACE(hz[0]);
        const Stream stream = LibvorbisStream(rate, hz, seconds);
        ASSERT_EQ(stream.headers.size(), 3u);
        VorbisDecoder decoder;
        ASSERT_TRUE(decoder.InitVorbis(stream.headers));
        // 1.5 seconds make 66150 frames; keeping both channels would give about 132300 values, far
        // outside the tolerance of 1024.
        const std::vector<float> pcm = DecodeAll(decoder, stream.packets);
        // One value per frame: channels neither interleaved nor appended.
        EXPECT_NEAR(double(pcm.size()), rate * seconds, 1024);
        EXPECT_NEAR(Frequency(pcm, rate), hz[0], hz[0] / 100);
    }
}

TEST(VorbisCodecTest, EncoderRefusalsAndState) {
    VorbisEncoder encoder;
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_TRUE(encoder.HeaderPackets().empty());
    // Encoding before Init must be harmless and give nothing.
    EXPECT_TRUE(EncodeAll(encoder, Tone(16000, 440, 0.5)).empty());

    // Rates the library cannot set up leave it uninitialised, also after a
    // working set-up.
    for (const int rate : {0, -1, -44100}) {
        SCOPED_TRACE(rate);
        // Set up afresh in each round, so that every bad rate meets a working encoder and has
        // something to tear down.
        ASSERT_TRUE(encoder.Init(16000));
        EXPECT_FALSE(encoder.Init(rate));
        EXPECT_FALSE(encoder.IsInitialized());
        EXPECT_TRUE(encoder.HeaderPackets().empty());
        EXPECT_TRUE(EncodeAll(encoder, Tone(16000, 440, 0.5)).empty());
    }

    ASSERT_TRUE(encoder.Init(16000));
    // Two channels: nothing, and nothing consumed.
    const std::vector<float> stereo(4096, 0.25f);
    // 4096 floats are 2048 stereo frames.
    const AudioSample twoChannels(stereo.data(), 4096 * 4, 0, 16000, 2, 32, 1, 9, 8, 8);
    EXPECT_TRUE(encoder.Encode(twoChannels).empty());
    // No frames must not end the stream.
    const AudioSample empty(nullptr, 0, 0, 16000, 1, 32, 1, 9, 4, 4);
    // libvorbis takes a count of 0 as the end of the input, so an empty sample mustn't be passed
    // on. The packets expected below show that the stream is still open.
    EXPECT_TRUE(encoder.Encode(empty).empty());
    std::vector<AudioSample> packets = EncodeAll(encoder, Tone(16000, 440, 1.0));
    ASSERT_GT(packets.size(), 5u);
    // Still 3, so neither refused sample used up a number. The last of n packets then has number 3
    // + n - 1, which is 2 + n.
    EXPECT_EQ(packets.front().Sequence(), 3);
    EXPECT_EQ(packets.back().Sequence(), static_cast<int32_t>(2 + packets.size()));
    // A second run on the same encoder must go on counting instead of starting again.
    const std::vector<AudioSample> more = EncodeAll(encoder, Tone(16000, 440, 1.0));
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more.front().Sequence(), packets.back().Sequence() + 1);

    // A new Init numbers from 3 again; Close ends it.
    ASSERT_TRUE(encoder.Init(8000));
    packets = EncodeAll(encoder, Tone(8000, 440, 0.5));
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front().Sequence(), 3);
    encoder.Close();
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_TRUE(encoder.HeaderPackets().empty());
    EXPECT_TRUE(EncodeAll(encoder, Tone(8000, 440, 0.5)).empty());
}

TEST(VorbisCodecTest, EncoderTakesLongSamplesAndNonFiniteValues) {
    VorbisEncoder encoder;
    ASSERT_TRUE(encoder.Init(16000));
    // Ten seconds in one sample, with NaN and infinities mixed in.
    std::vector<float> pcm(160000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 440 * double(i) / 16000));
    // Replaces every 7919th value from index 1000 on. Odd indexes get NaN, even ones an infinity
    // whose sign depends on divisibility by 3: 1000 gives plus infinity, 8919 NaN and 32676 minus
    // infinity.
    for (size_t i = 1000; i < pcm.size(); i += 7919)
        pcm[i] = i % 2 ? NAN : (i % 3 ? INFINITY : -INFINITY);
    const AudioSample sample(pcm.data(), static_cast<uint32_t>(pcm.size() * 4), 0, 16000, 1, 32, 1,
                             9, 4, 4);
    // The single call must return all finished packets, since no later call follows to collect the
    // rest.
    const std::vector<AudioSample> packets = encoder.Encode(sample);
    ASSERT_GT(packets.size(), 100u);

    VorbisDecoder decoder;
    ASSERT_TRUE(decoder.InitVorbis(encoder.HeaderPackets()));
    const std::vector<float> decoded = DecodeAll(decoder, packets);
    // The transform mixes all samples of a block, so one NaN let through would spoil the whole
    // block and not just its own position.
    for (const float value : decoded) ASSERT_TRUE(std::isfinite(value));
    EXPECT_NEAR(Frequency(decoded, 16000), 440.0, 4.0);
}

// Valid headers of a mono stream and a stereo stream, and one audio packet.
struct Headers {
    std::vector<ByteBuffer> mono, stereo;
    AudioSample packet;
};

Headers ValidHeaders() {
    Headers h;
    VorbisEncoder encoder;
    EXPECT_TRUE(encoder.Init(16000));
    h.mono = encoder.HeaderPackets();
    // The use of at makes a too short packet list throw instead of reading past its end.
    h.packet = EncodeAll(encoder, Tone(16000, 440, 0.5)).at(2);
    // The stereo stream has the same rate as the mono one, so mixing their headers tests the
    // channel count and not the rate.
    h.stereo = LibvorbisStream(16000, {440, 1000}, 0.1).headers;
    return h;
}

// Length must not exceed that of the input, because the result is built from the first length
// bytes.
ByteBuffer Truncated(const ByteBuffer& bytes, uint32_t length) {
    return {bytes.Data(), length};
}

ByteBuffer Flipped(ByteBuffer bytes, uint32_t at) {
    // XOR with 0xff changes every bit, so the byte is sure to differ. SetByte takes the value
    // first and the position second.
    bytes.SetByte(bytes.GetByte(at) ^ 0xff, static_cast<int>(at));
    return bytes;
}

TEST(VorbisCodecTest, BadHeaderSetsLeaveTheDecoderUnready) {
    const Headers h = ValidHeaders();
    const std::vector<ByteBuffer>& m = h.mono;
    const ByteBuffer junk("00112233445566778899aabbccddeeff");
    const ByteBuffer none;
    // The sets fail by count, by content or by order. The one with four begins with three valid
    // headers, so the count must be exactly three.
    const struct {
        const char* name;
        std::vector<ByteBuffer> headers;
    } cases[] = {
        {"no headers", {}},
        {"identification only", {m[0]}},
        {"two headers", {m[0], m[1]}},
        {"four headers", {m[0], m[1], m[2], m[2]}},
        {"three junk", {junk, junk, junk}},
        {"three empty", {none, none, none}},
        {"junk identification", {junk, m[1], m[2]}},
        {"junk comment", {m[0], junk, m[2]}},
        {"empty comment", {m[0], none, m[2]}},
        {"junk setup", {m[0], m[1], junk}},
        {"truncated setup", {m[0], m[1], Truncated(m[2], m[2].Length() / 2)}},
        {"setup with a damaged byte", {m[0], m[1], Flipped(m[2], 20)}},
        {"truncated identification", {Truncated(m[0], 20), m[1], m[2]}},
        {"identification twice", {m[0], m[0], m[2]}},
        {"comment first", {m[1], m[0], m[2]}},
        {"setup first", {m[2], m[1], m[0]}},
        {"stereo setup after mono identification", {m[0], m[1], h.stereo[2]}},
    };
    // One decoder through all of them: every failure leaves nothing behind
    // and valid headers still set it up afterwards.
    VorbisDecoder decoder;
    // A decoder that was never set up has to answer a good packet with no data.
    EXPECT_EQ(decoder.Decode(h.packet).Data().Length(), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decoder.InitVorbis(c.headers));
        EXPECT_FALSE(decoder.IsInitialized());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder.Decode(h.packet).Data().Length(), 0u);
        // Restores a working decoder, which proves that the failure did no lasting harm and gives
        // the next bad set a live state to clear.
        ASSERT_TRUE(decoder.InitVorbis(m));
    }
    decoder.Cleanup();
    EXPECT_FALSE(decoder.IsInitialized());
    EXPECT_EQ(decoder.Decode(h.packet).Data().Length(), 0u);
}

TEST(VorbisCodecTest, GarbagePacketsDoNotBreakTheStream) {
    VorbisEncoder encoder;
    ASSERT_TRUE(encoder.Init(16000));
    const std::vector<AudioSample> packets = EncodeAll(encoder, Tone(16000, 440, 2.0));
    VorbisDecoder decoder;
    ASSERT_TRUE(decoder.InitVorbis(encoder.HeaderPackets()));
    // Decoding the clean stream first gives the length that the second pass, after the garbage, is
    // compared with.
    const std::vector<float> before = DecodeAll(decoder, packets);

    // Packets the library refuses outright give nothing.
    for (const ByteBuffer& refused :
         {ByteBuffer(), encoder.HeaderPackets()[0], encoder.HeaderPackets()[2], ByteBuffer("01")}) {
        // In Vorbis the lowest bit of the first byte is 0 for audio and 1 for headers, so header
        // types 1 and 5 can't be taken for audio.
        const AudioSample packet(refused.Data(), refused.Length(), 3, 16000, 1, 0, 0, 0, 0, 0);
        EXPECT_EQ(decoder.Decode(packet).Data().Length(), 0u);
    }
    // Random bytes may pass for audio; whatever comes out is bounded.
    std::mt19937 random(1234);
    // The generator has a fixed seed and its sequence is defined by the C++ standard, so every run
    // sends the same packets, 1 to 3000 bytes long.
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 3000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        const AudioSample packet(bytes.data(), static_cast<uint32_t>(bytes.size()), 3, 16000, 1, 0,
                                 0, 0, 0, 0);
        const AudioSample out = decoder.Decode(packet);
        EXPECT_EQ(out.Data().Length() % 4, 0u);
        // The largest Vorbis block is 8192 samples, and two of them overlap to give (8192 + 8192)
        // / 4 = 4096, so the bound leaves room to spare.
        EXPECT_LE(out.Data().Length(), 8192u * 4);
    }
    // The real stream decodes as before once the garbage has passed.
    const std::vector<float> after = DecodeAll(decoder, packets);
    // The lengths may differ a little, because the first real packet now overlaps with what the
    // garbage left behind instead of giving nothing.
    EXPECT_NEAR(double(after.size()), double(before.size()), 2048);
    EXPECT_NEAR(Frequency(after, 16000), 440.0, 4.0);
}

}  // namespace
}  // namespace vyra

/*
 * Checks how an AudioSample turns into a byte frame and back, and how its PCM data is converted.
 * Small helpers build a sample and read its bytes as int16 or float, so each test compares whole
 * vectors. Wire tests go through Serialize and Parse, with and without a SessionCipher; conversion
 * tests change a sample in place and look at both the data and the format fields that describe it.
 * For encryption, a Diffie-Hellman peer agrees on a value with the cipher, and the openssl command
 * line then decrypts the payload with keys cut from that value.
 */
#include "media/AudioSample.h"

#include <cryptopp/dh.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/DiffieHellmanGroup.h"
#include "core/SessionCipher.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Serialized(const AudioSample& sample, SessionCipher* cipher) {
    // Serialize writes into memory the caller provides and returns the length used, so the buffer
    // starts at the upper bound and is cut down afterwards. With a cipher the result can be longer
    // than header plus data: 20 data bytes become 32.
    Bytes out(sample.MaxSerializedLength());
    out.resize(sample.Serialize(out.data(), cipher));
    return out;
}

Bytes DataOf(const AudioSample& sample) {
    const ByteBuffer& data = sample.Data();
    return Bytes(data.Data(), data.Data() + data.Length());
}

// The Vorbis packet sample of the wire example: sequence 7, kind 3, 44100 Hz,
// one channel, 5 data bytes.
AudioSample PacketSample() {
    const uint8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    AudioSample sample(data, sizeof data, AudioSample::kKindVorbisPacket, 44100, 1, 0, 0, 0, 0, 0);
    sample.SetSequence(7);
    return sample;
}

TEST(AudioSampleTest, SerializesTheWireHeaderBigEndian) {
    const Bytes wire = Serialized(PacketSample(), nullptr);
    // The header takes 23 bytes: sequence (4), kind (1), sample rate (4, 0x0000AC44 = 44100),
    // channels (1), nine bytes for bits per channel, frames per packet and format flags, then the
    // data length (4). The length sits at offsets 19 to 22 and the data starts at 23.
    const Bytes expected = {0x00, 0x00, 0x00, 0x07, 0x03, 0x00, 0x00, 0xAC, 0x44, 0x01,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(wire, expected);
}

TEST(AudioSampleTest, ParseRestoresEveryCarriedField) {
    // A null data pointer with length 3 yields three zero bytes. The other values are picked to
    // expose conversion slips: -2 and -5 need the sign kept, 255 needs an unsigned byte, and
    // 0x01020304 has four different bytes, so a wrong byte order shows.
    AudioSample original(nullptr, 3, 0, -2, 255, 16, 0x01020304, 12, 2, 2);
    original.SetSequence(-5);
    const Bytes wire = Serialized(original, nullptr);
    ASSERT_EQ(wire.size(), 26u);

    AudioSample parsed;
    ASSERT_EQ(parsed.Parse(wire.data(), wire.size(), nullptr), 26);
    EXPECT_EQ(parsed.Sequence(), -5);
    EXPECT_EQ(parsed.Kind(), 0);
    EXPECT_EQ(parsed.SampleRate(), -2);
    EXPECT_EQ(parsed.Channels(), 255);
    EXPECT_EQ(parsed.BitsPerChannel(), 16);
    EXPECT_EQ(parsed.FramesPerPacket(), 0x01020304);
    EXPECT_EQ(parsed.FormatFlags(), 12);
    EXPECT_EQ(DataOf(parsed), Bytes(3, 0));
    // Not carried: a fresh sample keeps 0.
    EXPECT_EQ(parsed.BytesPerPacket(), 0);
    EXPECT_EQ(parsed.BytesPerFrame(), 0);
}

// Parse returns the bytes it consumed, 23 + L, or 0 when the frame is refused. The available count
// passed in is the limit, whatever the vector really holds.
TEST(AudioSampleTest, ParseChecksTheAnnouncedLengthAgainstWhatArrived) {
    Bytes wire = Serialized(PacketSample(), nullptr);
    wire.resize(40, 0xEE);  // room for the cases that claim more than 28 bytes
    // Rewrites only the big-endian length field of a valid frame, leaving the rest of the header
    // as it was.
    auto withLength = [&](uint32_t length) {
        Bytes copy = wire;
        copy[19] = static_cast<uint8_t>(length >> 24);
        copy[20] = static_cast<uint8_t>(length >> 16);
        copy[21] = static_cast<uint8_t>(length >> 8);
        copy[22] = static_cast<uint8_t>(length);
        return copy;
    };
    // Length 18 needs 23 + 18 = 41 bytes, one more than the 40 available. The two huge lengths
    // would pass a check done in 32 bits: 0xFFFFFFFF + 23 wraps to 22 and 0xFFFFFFE9 + 23 wraps to
    // 0, both below 40.
    const struct {
        const char* name;
        uint32_t length;
        uint32_t available;
        int32_t expected;
    } cases[] = {
        {"one byte short", 5, 27, 0},
        {"exact", 5, 28, 28},
        {"trailing bytes stay for the next frame", 5, 40, 28},
        {"header only", 0, 23, 23},
        {"short header", 0, 22, 0},
        {"nothing", 0, 0, 0},
        {"length beyond the datagram", 18, 40, 0},
        {"length that would wrap 23 + L", 0xFFFFFFFFu, 40, 0},
        {"length just below the wrap", 0xFFFFFFE9u, 40, 0},
    };
    for (const auto& c : cases) {
        const Bytes in = withLength(c.length);
        AudioSample sample;
        EXPECT_EQ(sample.Parse(in.data(), c.available, nullptr), c.expected) << c.name;
        if (c.expected == 0)
            EXPECT_EQ(sample, AudioSample()) << c.name << ": a refused frame changes nothing";
        else
            EXPECT_EQ(sample.Data().Length(), c.length) << c.name;
    }
}

TEST(AudioSampleTest, ParseKeepsTheUncarriedByteCounts) {
    const Bytes wire = Serialized(PacketSample(), nullptr);
    // Starts as 16-bit stereo so the carried and uncarried fields can be told apart: Parse
    // replaces channels 2 with 1, while both byte counts stay 4. After a parse those counts can
    // therefore describe an earlier format.
    AudioSample sample(nullptr, 0, 0, 0, 2, 16, 1, 12, 4, 4);
    ASSERT_EQ(sample.Parse(wire.data(), wire.size(), nullptr), 28);
    EXPECT_EQ(sample.BytesPerPacket(), 4);
    EXPECT_EQ(sample.BytesPerFrame(), 4);
    EXPECT_EQ(sample.Channels(), 1);
}

TEST(AudioSampleTest, CopiesAreDeep) {
    AudioSample original = PacketSample();
    AudioSample copy(original);
    // If the copy shared its buffer with the original, this write would turn the original's first
    // byte from 0x11 into 0x99.
    copy.Data().SetByte(0x99, 0);
    EXPECT_EQ(original.Data().GetByte(0), 0x11u);
    EXPECT_EQ(copy.Sequence(), 7);
    AudioSample assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
}

// Lets a value list be written inside a gtest macro. The preprocessor splits macro arguments at
// commas in bare braces, but not at those inside the parentheses of this call.
std::vector<int16_t> Int16s(std::initializer_list<int16_t> values) {
    return values;
}

// Builds PCM with one frame per packet, which is why bytes per packet and bytes per frame are the
// same number. The extra bytes follow the last sample and are filled with 0x7F, so they would be
// noticed if they leaked into a result.
AudioSample Pcm16(const std::vector<int16_t>& values, uint8_t channels, uint32_t extraBytes = 0) {
    Bytes bytes(values.size() * 2 + extraBytes, 0x7F);
    std::memcpy(bytes.data(), values.data(), values.size() * 2);
    const int32_t frameBytes = 2 * channels;
    return AudioSample(bytes.data(), static_cast<uint32_t>(bytes.size()), AudioSample::kKindPcm,
                       8000, channels, 16, 1, 12, frameBytes, frameBytes);
}

// Copies with memcpy because the byte buffer gives no promise of float alignment. The integer
// division ignores a tail shorter than four bytes.
std::vector<float> FloatsOf(const AudioSample& sample) {
    std::vector<float> values(sample.Data().Length() / 4);
    std::memcpy(values.data(), sample.Data().Data(), values.size() * 4);
    return values;
}

std::vector<int16_t> Int16sOf(const AudioSample& sample) {
    std::vector<int16_t> values(sample.Data().Length() / 2);
    std::memcpy(values.data(), sample.Data().Data(), values.size() * 2);
    return values;
}

// Samples are divided by 32768, so -32768 gives exactly -1 while 32767 gives 0.999969482421875.
// Dividing by a power of two is exact for these values, which makes plain equality on floats
// valid. The width fields grow to 32 bits and 4 bytes; the format flags stay at 12.
TEST(AudioSampleTest, ConvertsMono16BitToFloat) {
    AudioSample sample = Pcm16(Int16s({-32768, 32767, 0, 16384, -1}), 1);
    sample.SetSequence(9);
    sample.ConvertInt16ToFloat();
    EXPECT_EQ(FloatsOf(sample),
              (std::vector<float>{-1.0f, 0.999969482421875f, 0.0f, 0.5f, -1.0f / 32768.0f}));
    EXPECT_EQ(sample.BitsPerChannel(), 32);
    EXPECT_EQ(sample.FramesPerPacket(), 1);
    EXPECT_EQ(sample.BytesPerPacket(), 4);
    EXPECT_EQ(sample.BytesPerFrame(), 4);
    EXPECT_EQ(sample.Kind(), AudioSample::kKindPcm);
    EXPECT_EQ(sample.SampleRate(), 8000);
    EXPECT_EQ(sample.Channels(), 1);
    EXPECT_EQ(sample.Sequence(), 9);
    EXPECT_EQ(sample.FormatFlags(), 12);
}

TEST(AudioSampleTest, KeepsTheFirstChannel) {
    // An empty data vector stands for the shared 16-bit expectation {100, 200}. In the 8-bit case
    // a frame is 3 bytes, so "abcdefgh" holds the frames "abc" and "def", and the leftover "gh" is
    // dropped. With three extra bytes, the stereo case has 11 bytes, or two whole 4-byte frames.
    const struct {
        const char* name;
        AudioSample in;
        Bytes data;
        int32_t bytesPerFrame;
    } cases[] = {
        {"16-bit stereo", Pcm16(Int16s({100, -1, 200, -2}), 2), {}, 2},
        {"trailing partial frame dropped", Pcm16(Int16s({100, -1, 200, -2}), 2, 3), {}, 2},
        {"8-bit, three channels",
         AudioSample("abcdefgh", 8, 0, 8000, 3, 8, 4, 0, 12, 3),
         {'a', 'd'},
         1},
        {"24-bit stereo",
         AudioSample("ABCDEFabcdef", 12, 0, 8000, 2, 24, 1, 0, 6, 6),
         {'A', 'B', 'C', 'a', 'b', 'c'},
         3},
    };
    for (const auto& c : cases) {
        AudioSample sample = c.in;
        sample.KeepFirstChannel();
        if (c.data.empty())
            EXPECT_EQ(Int16sOf(sample), Int16s({100, 200})) << c.name;
        else
            EXPECT_EQ(DataOf(sample), c.data) << c.name;
        EXPECT_EQ(sample.Channels(), 1) << c.name;
        EXPECT_EQ(sample.BytesPerFrame(), c.bytesPerFrame) << c.name;
        // Bytes per packet must follow the new frame size: the 8-bit case has 4 frames per packet,
        // so it goes from 12 to 1 * 4 = 4.
        EXPECT_EQ(sample.BytesPerPacket(), c.bytesPerFrame * c.in.FramesPerPacket()) << c.name;
    }
}

TEST(AudioSampleTest, ConversionsThatDoNotApplyChangeNothing) {
    float floats[2] = {0.25f, -0.75f};
    const AudioSample cases[] = {
        AudioSample(floats, sizeof floats, 0, 48000, 1, 32, 1, 9, 4, 4),  // already float
        AudioSample("xyz", 3, AudioSample::kKindVorbisPacket, 48000, 2, 0, 0, 0, 0, 0),
        AudioSample("xyz", 3, 0, 48000, 0, 16, 1, 0, 0, 0),  // no channels
        AudioSample("xyz", 3, 0, 48000, 4, 7, 1, 0, 0, 0),   // under one byte per sample
        AudioSample(),
    };
    // Both conversions run on the same copy, since the first must have left it equal to the
    // original. The 7-bit case matters because 7 / 8 is 0 whole bytes per sample, leaving no frame
    // size to step by.
    for (const AudioSample& c : cases) {
        AudioSample sample = c;
        sample.ConvertInt16ToFloat();
        EXPECT_EQ(sample, c);
        sample.KeepFirstChannel();
        EXPECT_EQ(sample, c);
    }
}

TEST(AudioSampleTest, ToMonoFloatReducesStereo16BitToMonoFloat) {
    // The frames are (-32768, 5) and (16384, 6). The results -1.0 and 0.5 show that the second
    // channel is dropped, not mixed in.
    AudioSample sample = Pcm16(Int16s({-32768, 5, 16384, 6}), 2);
    sample.ToMonoFloat();
    EXPECT_EQ(FloatsOf(sample), (std::vector<float>{-1.0f, 0.5f}));
    EXPECT_EQ(sample.Channels(), 1);
    EXPECT_EQ(sample.BytesPerFrame(), 4);
}

// The viewer's side of a key exchange, written with Crypto++ directly so the
// keys can be given to openssl.
struct Peer {
    CryptoPP::AutoSeededRandomPool pool;
    CryptoPP::DH domain;
    CryptoPP::SecByteBlock privateKey, publicKey;
    Peer() {
        // Both sides must use the same prime, subgroup order and generator, or their agreed values
        // would differ. The key lengths below are derived from these parameters, so they have to
        // be set first.
        domain.AccessGroupParameters().Initialize(
            CryptoPP::Integer(DiffieHellmanGroup::kPrime),
            CryptoPP::Integer(DiffieHellmanGroup::kSubgroupOrder),
            CryptoPP::Integer(DiffieHellmanGroup::kGenerator));
        privateKey.New(domain.PrivateKeyLength());
        publicKey.New(domain.PublicKeyLength());
        domain.GenerateKeyPair(pool, privateKey, publicKey);
    }
    // Agrees with cipher; the agreed value, empty on failure.
    Bytes AgreeWith(SessionCipher& cipher) {
        const ByteBuffer ours(publicKey.data(), static_cast<unsigned>(publicKey.size()));
        if (!cipher.Agree(ours))
            return {};
        const ByteBuffer theirs = cipher.GetPublicKey();
        CryptoPP::SecByteBlock agreed(domain.AgreedValueLength());
        // Agree also validates the other side's public key by default and returns false when it is
        // rejected. That is reported as an empty result, which the callers catch by asserting a
        // size of 128.
        if (!domain.Agree(agreed, privateKey, theirs.Data()))
            return {};
        return Bytes(agreed.begin(), agreed.end());
    }
};

// Writes two lowercase digits per byte, high half first and without separators, as openssl takes
// its -K and -iv arguments: 0xAC becomes "ac".
std::string Hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TEST(AudioSampleTest, EncryptedPayloadDecryptsWithOpenssl) {
    test::TempFolder folder("audio-sample-test");
    ASSERT_FALSE(folder.Path().empty());
    const struct {
        int8_t type;
        const char* opensslCipher;
        size_t key;  // bytes; the block is 16 for both
    } cases[] = {{SessionCipher::kTypeAes128, "aes-128-cbc", 16},
                 {SessionCipher::kTypeAes256, "aes-256-cbc", 32}};
    for (const auto& c : cases) {
        SessionCipher cipher;
        ASSERT_TRUE(cipher.SetType(c.type));
        Peer peer;
        const Bytes agreed = peer.AgreeWith(cipher);
        ASSERT_EQ(agreed.size(), 128u);
        ASSERT_TRUE(cipher.IsReady());

        const std::string text = "twenty bytes of pcm!";
        AudioSample sample(text.data(), static_cast<uint32_t>(text.size()), 0, 16000, 1, 32, 1, 9,
                           4, 4);
        sample.SetSequence(0x01020304);
        const Bytes wire = Serialized(sample, &cipher);
        // CBC with padding rounds the 20 bytes up to two 16-byte blocks. The length field carries
        // this encrypted size, not 20, so a reader without the key can still find the end of the
        // frame.
        ASSERT_EQ(wire.size(), 23u + 32u);
        EXPECT_EQ(wire[22], 32);

        // Per-sequence key after the envelope key and IV; IV base after it
        // with the sequence number in its first four bytes.
        const uint8_t* key = agreed.data() + c.key + 16;
        // For AES-128 the per-sequence key is bytes 32 to 47 and the IV base bytes 48 to 63; for
        // AES-256 they are 48 to 79 and 80 to 95. Both layouts fit in the 128 agreed bytes.
        Bytes iv(agreed.begin() + 2 * c.key + 16, agreed.begin() + 2 * c.key + 32);
        iv[0] = 0x01, iv[1] = 0x02, iv[2] = 0x03, iv[3] = 0x04;
        const std::string in = (folder.Path() / "payload").string();
        const std::string out = (folder.Path() / "plain").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before openssl opens the file.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(wire.data() + 23), 32);
        const std::string command = std::string("openssl enc -d -") + c.opensslCipher + " -K " +
                                    Hex(key, c.key) + " -iv " + Hex(iv.data(), 16) + " -in " + in +
                                    " -out " + out + " 2>/dev/null";
        // Needs an openssl program on the path. Its error output is discarded, so a failure shows
        // only through the exit status and the printed command.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream plain(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plain), {}), text) << c.opensslCipher;

        AudioSample parsed;
        ASSERT_EQ(parsed.Parse(wire.data(), wire.size(), &cipher), 55);
        EXPECT_EQ(std::string(parsed.Data().Data(), parsed.Data().Data() + parsed.Data().Length()),
                  text);
        // Without the cipher the payload is taken as it is.
        ASSERT_EQ(parsed.Parse(wire.data(), wire.size(), nullptr), 55);
        EXPECT_EQ(parsed.Data().Length(), 32u);
    }
}

TEST(AudioSampleTest, CipherThatIsNotReadyCountsAsNone) {
    SessionCipher cipher;
    ASSERT_FALSE(cipher.IsReady());
    const AudioSample sample = PacketSample();
    EXPECT_EQ(Serialized(sample, &cipher), Serialized(sample, nullptr));
    const Bytes wire = Serialized(sample, nullptr);
    AudioSample parsed;
    ASSERT_EQ(parsed.Parse(wire.data(), wire.size(), &cipher), 28);
    EXPECT_EQ(parsed, sample);
}

// The return value is 23 + 5 = 28 although no data survives, so a caller walking through a stream
// still lands on the next frame. The header fields are not encrypted and stay usable.
TEST(AudioSampleTest, FailedDecryptionStillConsumesTheFrame) {
    SessionCipher cipher;
    Peer peer;
    ASSERT_EQ(peer.AgreeWith(cipher).size(), 128u);
    // Five bytes are no whole cipher block: the data comes out empty.
    const Bytes wire = Serialized(PacketSample(), nullptr);
    AudioSample parsed;
    EXPECT_EQ(parsed.Parse(wire.data(), wire.size(), &cipher), 28);
    EXPECT_EQ(parsed.Data().Length(), 0u);
    EXPECT_EQ(parsed.Sequence(), 7);
}

}  // namespace
}  // namespace vyra

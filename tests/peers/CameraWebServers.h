// Real HTTP camera stand-ins for integration tests, each a child process
// group on 127.0.0.1 with a port chosen free:
//   - LighttpdCameraServer: lighttpd serving a live multipart MJPEG stream
//     (a CGI piping "ffmpeg -f mpjpeg -") at /stream.cgi and one JPEG at
//     /snap.jpg, with no, Basic or Digest authentication;
//   - FfmpegMjpegServer: "ffmpeg -f mpjpeg -listen 1", which serves one
//     client with a chunked reply and is started again for the next.
// Destruction stops the whole group (CGI children included). Used by one
// test thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/TestFolders.h"

namespace vyra::testing {

// A shell command line run as the leader of a new process group.
class ChildProcessGroup {
public:
    ChildProcessGroup() = default;
    ~ChildProcessGroup() { Stop(); }
    ChildProcessGroup(const ChildProcessGroup&) = delete;
    ChildProcessGroup& operator=(const ChildProcessGroup&) = delete;

    bool Start(const std::string& commandLine);
    // SIGTERM to the group, SIGKILL to what is left after a second; reaps
    // the leader.
    void Stop();
    bool IsRunning() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A port on 127.0.0.1 that was free a moment ago, below the ephemeral range.
uint16_t PickFreePort();
// Whether the programs the servers run are installed.
bool HaveProgram(const std::string& path);

class LighttpdCameraServer {
public:
    enum class Auth { kNone, kBasic, kDigest };
    static constexpr const char* kRealm = "Camera";

    LighttpdCameraServer(Auth auth, std::string user, std::string password);

    // Writes the configuration and documents, starts lighttpd and waits
    // until it accepts connections; false when any step failed.
    bool Start();
    void Stop() { m_process.Stop(); }
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    // The JPEG served at /snap.jpg.
    std::string SnapshotBytes() const;
    // Lines added to the configuration; call before Start. More CGI
    // suffixes go as "cgi.assign += ( ... )".
    void AddConfiguration(const std::string& lines) { m_extraConfiguration += lines; }
    // Writes a document at path (from the document root, folders made as
    // needed), executable for a CGI; call after Start. False on failure.
    bool AddDocument(const std::string& path, const std::string& content,
                     bool executable = false) const;

    static bool Available();

private:
    bool WriteFiles();

    Auth m_auth;
    std::string m_user;
    std::string m_password;
    std::string m_extraConfiguration;
    vyra::test::TempFolder m_folder{"vyra-lighttpd"};
    uint16_t m_port = 0;
    ChildProcessGroup m_process;
};

class FfmpegMjpegServer {
public:
    // Serves path; frames of width x height at rate per second.
    FfmpegMjpegServer(std::string path, int width, int height, int rate);
    bool Start();
    void Stop() { m_process.Stop(); }
    uint16_t Port() const { return m_port; }
    std::string Url() const;

    static bool Available();

private:
    std::string m_path;
    int m_width;
    int m_height;
    int m_rate;
    uint16_t m_port = 0;
    ChildProcessGroup m_process;
};

// The live ASF stream of the cameras whose audio is IMA ADPCM, written from
// the container's published layout: a Header Object (File Properties, an
// audio Stream Properties with an IMA ADPCM wave format, a video Stream
// Properties, a Header Extension and an object nobody knows), the fixed part
// of the Data Object, then packets of packetSize bytes with one payload each
// (flags 0x10 / 0x7D, 8 bytes of replicated data). Multi-byte values are
// little-endian. Header-only, so unit tests can use it without the peers.
class AsfCameraStream {
public:
    // The audio payload's offset in a packet.
    static constexpr uint32_t kPayloadOffset = 31;

    explicit AsfCameraStream(uint16_t blockAlignment, uint32_t packetSize = 0)
        : m_alignment(blockAlignment),
          m_packetSize(packetSize != 0 ? packetSize : kPayloadOffset + 4u * blockAlignment + 9) {}

    // The header objects, then the data object's fixed part with dataSize as
    // its size field (0: the size of the fixed part).
    std::string Header(uint64_t dataSize = 0, uint8_t audioStream = 1) const {
        std::string objects = FileProperties() + StreamProperties(kAudioMedia, audioStream, true) +
                              StreamProperties(kVideoMedia, 2, false) +
                              Object(kHeaderExtension, std::string(22, '\0')) +
                              Object(kUnknown, "padding");
        std::string header = Guid(kHeaderObject);
        Put64(header, 30 + objects.size());
        Put32(header, 5);
        header += '\x01';
        header += '\x02';
        header += objects;
        std::string data = Guid(kDataObject);
        Put64(data, dataSize != 0 ? dataSize : 50);
        data += std::string(16, '\x11');  // file id
        Put64(data, 0);                   // packet count: unknown while live
        data += '\x01';
        data += '\x01';
        return header + data;
    }

    // One packet of stream (the key-frame bit optional) carrying payload,
    // padded to the packet size; lengthFlags and propertyFlags as given.
    std::string Packet(uint8_t stream, const std::string& payload, bool keyFrame = false,
                       uint8_t lengthFlags = 0x10, uint8_t propertyFlags = 0x7D) const {
        std::string packet = "\x82";
        packet += '\0';
        packet += '\0';
        packet += static_cast<char>(lengthFlags);
        packet += static_cast<char>(propertyFlags);
        Put16(packet, static_cast<uint16_t>(m_packetSize - kPayloadOffset - payload.size()));
        Put32(packet, 1000);  // send time
        Put16(packet, 64);    // duration
        packet += static_cast<char>(stream | (keyFrame ? 0x80 : 0));
        Put32(packet, 7);  // media object number
        Put32(packet, 0);  // offset into it
        packet += '\x08';
        packet += std::string(8, '\x05');
        packet += payload;
        packet.resize(m_packetSize, '\0');
        return packet;
    }

    uint16_t BlockAlignment() const { return m_alignment; }
    uint32_t PacketSize() const { return m_packetSize; }

    // An IMA ADPCM block: a random first sample, a step index in 0..maxIndex
    // and random codes.
    static std::string RandomBlock(std::mt19937& random, uint16_t alignment, int maxIndex = 88) {
        std::string block(alignment, '\0');
        for (char& c : block) c = static_cast<char>(random() & 0xff);
        block[2] = static_cast<char>(random() % static_cast<unsigned>(maxIndex + 1));
        block[3] = '\0';
        return block;
    }

    // A mono 8 kHz IMA ADPCM WAV file of the blocks, for an outside decoder.
    static std::string Wav(const std::vector<std::string>& blocks, uint16_t alignment) {
        const uint16_t samplesPerBlock = static_cast<uint16_t>(2 * alignment - 7);
        std::string data;
        for (const std::string& block : blocks) data += block;
        std::string wav = "RIFF";
        Put32(wav, static_cast<uint32_t>(4 + 28 + 12 + 8 + data.size()));
        wav += "WAVEfmt ";
        Put32(wav, 20);
        Put16(wav, 0x11);  // IMA ADPCM
        Put16(wav, 1);
        Put32(wav, 8000);
        Put32(wav, 8000u * alignment / samplesPerBlock);
        Put16(wav, alignment);
        Put16(wav, 4);
        Put16(wav, 2);
        Put16(wav, samplesPerBlock);
        wav += "fact";
        Put32(wav, 4);
        Put32(wav, static_cast<uint32_t>(blocks.size() * samplesPerBlock));
        wav += "data";
        Put32(wav, static_cast<uint32_t>(data.size()));
        return wav + data;
    }

private:
    // GUID texts in their stored byte order (first three fields little-endian).
    static constexpr const char* kHeaderObject = "3026B2758E66CF11A6D900AA0062CE6C";
    static constexpr const char* kDataObject = "3626B2758E66CF11A6D900AA0062CE6C";
    static constexpr const char* kFileProperties = "A1DCAB8C47A9CF118EE400C00C205365";
    static constexpr const char* kStreamProperties = "9107DCB7B7A9CF118EE600C00C205365";
    static constexpr const char* kHeaderExtension = "B503BF5F2EA9CF118EE300C00C205365";
    static constexpr const char* kAudioMedia = "409E69F84D5BCF11A8FD00805F5C442B";
    static constexpr const char* kVideoMedia = "C0EF19BC4D5BCF11A8FD00805F5C442B";
    static constexpr const char* kNoErrorCorrection = "0057FB20555BCF11A8FD00805F5C442B";
    static constexpr const char* kAudioSpread = "50CDC3BF8F61CF118BB200AA00B4E220";
    static constexpr const char* kUnknown = "00112233445566778899AABBCCDDEEFF";

    static std::string Guid(const char* hex) {
        std::string bytes;
        for (int i = 0; i < 16; ++i)
            bytes += static_cast<char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
        return bytes;
    }
    static void Put16(std::string& out, uint16_t value) {
        for (int i = 0; i < 2; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    static void Put32(std::string& out, uint32_t value) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    static void Put64(std::string& out, uint64_t value) {
        for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    static std::string Object(const char* guid, const std::string& body) {
        std::string object = Guid(guid);
        Put64(object, 24 + body.size());
        return object + body;
    }

    std::string FileProperties() const {
        std::string body(16, '\x22');  // file id
        Put64(body, 0);                // file size
        Put64(body, 0);                // creation date
        Put64(body, 0);                // packet count
        Put64(body, 0);                // play duration
        Put64(body, 0);                // send duration
        Put64(body, 0);                // preroll
        Put32(body, 1);                // flags: broadcast
        Put32(body, m_packetSize);
        Put32(body, m_packetSize);
        Put32(body, 64000);
        return Object(kFileProperties, body);
    }

    std::string StreamProperties(const char* type, uint8_t stream, bool audio) const {
        std::string specific;
        std::string correction;
        if (audio) {
            Put16(specific, 0x11);
            Put16(specific, 1);
            Put32(specific, 8000);
            Put32(specific, 4055);
            Put16(specific, m_alignment);
            Put16(specific, 4);
            Put16(specific, 2);
            Put16(specific, static_cast<uint16_t>(2 * m_alignment - 7));
        } else {
            specific = std::string(40, '\x33');
            correction = std::string(8, '\x44');
        }
        std::string body = Guid(type);
        body += Guid(audio ? kNoErrorCorrection : kAudioSpread);
        Put64(body, 0);  // time offset
        Put32(body, static_cast<uint32_t>(specific.size()));
        Put32(body, static_cast<uint32_t>(correction.size()));
        Put16(body, stream);
        Put32(body, 0);
        return Object(kStreamProperties, body + specific + correction);
    }

    uint16_t m_alignment;
    uint32_t m_packetSize;
};

}  // namespace vyra::testing

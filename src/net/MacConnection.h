// The source's side of one viewer session, over the reliable-UDP transport
// or, when UDP does not come up within 6 s, a TCP relay the rendezvous server
// named. It runs the key exchange and the encrypted login, the gate that
// decides which requests are served, the encrypted envelope, the choice of
// UDP or relay for every message and datagram, and the dispatch of each
// request by its opcode.
//
// Session messages (one reliable message or relay frame each; first byte the
// opcode; integers big-endian):
//   OP_KEY_EXCHANGE       op, cipher type 1, public value length L 4, value L
//   OP_AUTHENTICATE       op, length L 4, cipher text of the 20-byte login token
//   OP_ENCRYPTED_MESSAGE  op, length L 4, cipher text of the inner message
//   OP_LOGIN_REQUIRED     op alone
// The login token is SHA-1 of login, password, password, login.
//
// Created, ticked, fed and deleted by the camera's connection manager on its
// network thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/ProxyEntry.h"
#include "events/WebmFileReader.h"
#include "media/AudioSample.h"
#include "media/PixelBuffer.h"
#include "media/VorbisDecoder.h"
#include "media/VorbisEncoder.h"
#include "media/Vp8Encoder.h"
#include "net/ClientConnection.h"
#include "net/ClientProxySocket.h"
#include "platform/Clock.h"

namespace vyra {

class CameraSettings;
class EventRecorder;
class MacConnectionManager;

class MacConnection : public ClientConnection {
public:
    enum AppOp : uint8_t {
        OP_REQUEST_IMAGE = 0,
        OP_REQUEST_FULL_IMAGE = 1,
        OP_IMAGE = 16,
        OP_FULL_IMAGE = 17,
        OP_AUDIO_HEADERS = 33,
        OP_SOURCE_SETTINGS = 64,
        OP_REQUEST_DETECTION_STATUS = 65,
        OP_DETECTION_STATUS = 66,
        OP_RECORDING_STATE = 67,
        OP_TOGGLE_RECORDING = 68,
        OP_REQUEST_EVENT_LIST = 80,
        OP_EVENT_LIST = 81,
        OP_REQUEST_EVENT_THUMBNAIL = 82,
        OP_EVENT_THUMBNAIL = 83,
        OP_REQUEST_PLAYER_EVENT_INFO = 84,
        OP_PLAYER_EVENT_INFO = 85,
        OP_REQUEST_PLAYER_EVENT_BLOCK_DATA = 86,
        OP_PLAYER_EVENT_BLOCK_DATA = 87,
        OP_DELETE_EVENT = 88,
        OP_DELETE_ALL_EVENTS = 89,
        OP_PTZ = 96,
        OP_KEY_EXCHANGE = 112,
        OP_LOGIN_REQUIRED = 113,
        OP_AUTHENTICATE = 114,
        OP_ENCRYPTED_MESSAGE = 115,
    };
    // Audio datagram markers.
    static constexpr uint8_t OP_ENCRYPTED_AUDIO = 't';
    static constexpr uint8_t OP_AUDIO = ' ';
    // Talk-back rates the player is given; others are refused.
    static constexpr int32_t kMinTalkBackRate = 8000;
    static constexpr int32_t kMaxTalkBackRate = 48000;
    // Most talk-back header packets taken from one message.
    static constexpr uint32_t kMaxAudioHeaders = 8;
    // Longest Diffie-Hellman public value a viewer may send.
    static constexpr uint32_t kMaxPublicValueLength = 128;
    // Whole seconds after the accept before a relay is tried.
    static constexpr int kRelayFallbackSeconds = 6;
    // What an envelope adds to a message: its opcode, its length field and
    // at most one cipher block of padding.
    static constexpr size_t kEnvelopeRoom = 1 + 4 + 16;
    // The longest reply the session builds: with its envelope it still fits
    // the longest message the transport carries (and a viewer takes). Event
    // replies are bounded by it, never by a count.
    static constexpr size_t kMaxReplyLength = ClientConnection::kMaxMessageLength - kEnvelopeRoom;
    // An image message: opcode, width, height, length, then the VP8 frame.
    static constexpr uint32_t kImageHeaderLength = 13;
    // The longest VP8 frame whose image message, enveloped, still fits the
    // first window of the message layer, so no viewer waits a gap-report
    // second for a picture.
    static constexpr uint32_t kMaxImageFrameLength =
        ClientConnection::kWindowMax * ClientConnection::kChunkSize - kImageHeaderLength -
        kEnvelopeRoom;

    MacConnection(USocket* socket, MacConnectionManager* manager, int liveAudioRate);
    ~MacConnection() override;

    void Accept(const Host& viewer, const std::vector<ProxyEntry>& relays,
                const ByteBuffer& token) override;
    void Tick() override;
    void AddWaitDescriptors(PollSet& set) const override;

    // The send path: enveloped when encrypt is set and a key is agreed; over
    // UDP when connected, else the relay when paired, else dropped.
    void SendMessage(const ByteBuffer& message, bool encrypt);
    // The bytes SendMessage hands to the transport: the envelope when encrypt
    // is set and a key is agreed (which advances the cipher's chain), else the
    // message itself.
    ByteBuffer WireMessage(const ByteBuffer& message, bool encrypt);
    void SendDatagram(const ByteBuffer& payload) override;
    // The gate and dispatcher of one session message.
    void DataReceived(const ByteBuffer& message, bool wasEncrypted);
    void SendLoginRequired();
    void SendKeyExchange();
    // OP_SOURCE_SETTINGS from the camera's current settings, unless this
    // session changed them and skips the push that follows.
    void SendSourceInfo();
    // OP_RECORDING_STATE / OP_DETECTION_STATUS; each remembers what it sent.
    void SendRecordingState(int recording);
    void SendDetectionStatus(int bits);
    // Live media. A picture to send waits, as the pending image, for the
    // manager: it encodes the turn's pending images of all sessions
    // (EncodePendingImage, on a worker while this thread waits when they go
    // at once) and then sends each (SendEncodedImage), later in the same
    // turn. A second picture before that sends the first at once, so none
    // is lost.
    void SendImage(PixelBuffer frame, bool reduced);
    bool HasPendingImage() const { return m_pendingImage.has_value(); }
    // Whether the pending image is a viewer's first at its size: a new
    // encoder and a key frame, the picture the viewer waits for.
    bool PendingImageStartsEncoder() const;
    void EncodePendingImage();
    void SendEncodedImage();
    // The image message of frame from the encoder of that size (closing the
    // other encoder), as SendImage sends it.
    ByteBuffer EncodeImage(const PixelBuffer& frame, bool reduced);
    void SendAudio(AudioSample& packet);
    bool IsLiveAudioOn() const { return m_liveAudioOn; }
    // The manager hands every turn's live-audio samples to listening
    // sessions.
    void QueueLiveAudio(const std::vector<AudioSample>& samples);
    // Never 0 and never reused: the talk-back player knows sessions by it.
    uint64_t GetSessionId() const { return m_sessionId; }

    // Transport and relay hooks.
    void SendConnectRequest(USocket*, const Host&, int) override {}
    void OnConnect(bool) override {}
    void OnAccept(bool ok) override;
    void OnClosing(int reason) override;
    void OnMessage(const ByteBuffer& message) override;
    void OnDatagram(const ByteBuffer& payload) override;

    int GetCameraIndex() const { return m_cameraIndex; }
    bool IsAuthenticated() const { return m_authenticated; }
    ClientProxySocket& GetRelay() { return m_relay; }
    size_t GetRelaysLeft() const { return m_relays.size(); }

    // The 20-byte login token of a camera's login and password.
    static ByteBuffer LoginToken(const CameraSettings& settings);

protected:
    // The requests and opening messages of live media, settings and
    // events. They do nothing here; the subsystems that serve them fill
    // them in.
    virtual void OnImageRequest(const ByteBuffer& message);
    virtual void OnAudioHeaders(const ByteBuffer& message);
    virtual void OnSourceSettings(const ByteBuffer& message);
    virtual void OnDetectionStatusRequest(const ByteBuffer& message);
    virtual void OnToggleRecording(const ByteBuffer& message);
    virtual void OnEventRequest(const ByteBuffer& message);
    virtual void OnPtz(const ByteBuffer& message);
    virtual void SendAudioHeaders();

private:
    void TickRelay();
    void HandleImageRequest(bool reduced, const ByteBuffer& message);
    void TickParkedImageRequest();
    void TickLiveAudio();
    bool MayTalkBack() const;
    void TickDetectionStatus();
    void TickRecordingState();
    void OnKeyExchange(const ByteBuffer& message);
    void OnAuthenticate(const ByteBuffer& message);
    void OnEnvelope(const ByteBuffer& message, bool wasEncrypted);
    void SkipEnvelope(const ByteBuffer& message);
    void Dispatch(const ByteBuffer& message);
    int EncryptionSetting() const;
    void SendPlayerEventBlockData(EventRecorder& recorder, const std::string& name, uint32_t first,
                                  uint32_t count);

    MacConnectionManager* m_macManager;
    int m_cameraIndex;
    bool m_authenticated = false;
    // "connected" went to the system log, so "disconnected" follows.
    bool m_connectLogged = false;
    ClientProxySocket m_relay;
    Clock::MonoTime m_acceptTime{};
    std::vector<ProxyEntry> m_relays;
    ByteBuffer m_relayToken;
    bool m_detectionStatusWanted = false;
    int32_t m_lastDetectionBits = 0;
    int32_t m_lastRecordingState = 0;
    bool m_skipNextSettingsPush = false;
    const uint64_t m_sessionId;
    Vp8Encoder m_reducedEncoder;
    Vp8Encoder m_fullEncoder;
    VorbisDecoder m_talkBackDecoder;
    VorbisEncoder m_liveAudioEncoder;
    int32_t m_lastFrameCounter = 0;
    int m_parkedImageRequest = 0;  // 0 none, 1 reduced, 2 full
    struct PendingImage {
        PixelBuffer frame;
        bool reduced = false;
        ByteBuffer message;  // once encoded
    };
    std::optional<PendingImage> m_pendingImage;
    bool m_liveAudioOn = false;
    std::vector<AudioSample> m_liveAudioQueue;
    uint32_t m_audioSequence = 0;
    // The played-back event's file, kept open between block requests.
    WebmFileReader m_eventReader;
    bool m_playerEventIsLive = false;
};

}  // namespace vyra

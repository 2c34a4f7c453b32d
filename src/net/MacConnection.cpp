#include "net/MacConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "core/CameraSettings.h"
#include "core/CameraStatusBridge.h"
#include "core/ConstantTimeEqual.h"
#include "core/Log.h"
#include "core/Sha1Hasher.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "events/EventFiles.h"
#include "events/EventRecorder.h"
#include "media/AudioController.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "net/EventMessages.h"
#include "net/FrameHeader5.h"
#include "net/MacConnectionManager.h"
#include "net/SourceSettingsMessage.h"
#include "net/ViewerLog.h"

namespace vyra {

namespace {

// A relay carries the same messages as the UDP transport.
static_assert(FrameHeader5::kMaxMessageBody >= ClientConnection::kMaxMessageLength);

// Values of the camera's encryption setting. With 1 the session closes on any message but a key
// exchange while there is no key; with -1 key exchanges are ignored. Other values leave the choice
// to the viewer.
constexpr int kEncryptionRequired = 1;
constexpr int kEncryptionIgnored = -1;
constexpr uint32_t kLengthField = 4;

// The L bytes after a 4-byte length at offset; empty (and false) when the
// length runs past the message.
bool ReadCounted(const ByteBuffer& message, uint32_t offset, ByteBuffer& out) {
    if (message.Length() < offset + kLengthField)
        return false;
    // The length is held in 64 bits so that the sum below cannot wrap. With offset 1 and a length
    // of 0xFFFFFFFF it comes to 4294967300 and is refused, where 32 bits would give 4.
    const uint64_t length = LoadBigEndian32(message.Data() + offset);
    if (offset + kLengthField + length > message.Length())
        return false;
    out = ByteBuffer(message.Data() + offset + kLengthField, static_cast<unsigned>(length));
    return true;
}

constexpr int kReducedShift = 1;
constexpr int kFullShift = 0;
// Values of m_parkedImageRequest, in which 0 means that no request is waiting.
constexpr int kParkedReduced = 1;
constexpr int kParkedFull = 2;
constexpr int64_t kTalkBackHoldSeconds = 2;
constexpr uint32_t kAudioDatagramSize = 1536;
constexpr uint32_t kAudioRunHeader = 5;  // marker and frame count

uint64_t NextSessionId() {
    // Numbering starts at 1 because 0 as talk-back holder means nobody. The counter is atomic, so
    // sessions created on different threads still get different numbers.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

// Little-endian 32-bit, the byte order of the image message's fields.
void StoreLittle32(uint32_t value, uint8_t* p) {
    // Lowest byte first, unlike the big-endian lengths elsewhere in these messages: 640 is stored
    // as 80 02 00 00.
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

constexpr int32_t kMotionBit = 1;
constexpr int32_t kSoundBit = 2;

// op, then a 4-byte value.
ByteBuffer OpWithInt(uint8_t op, uint32_t value) {
    ByteBuffer message(5);
    message.Data()[0] = op;
    StoreBigEndian32(value, message.Data() + 1);
    return message;
}

// op, then the 4-byte length and the bytes.
ByteBuffer Counted(uint8_t op, const ByteBuffer& bytes) {
    // One op byte, four length bytes, then the data: 3 bytes of data make an 8-byte message.
    // ReadCounted with offset 1 reads the same layout back.
    ByteBuffer message(1 + kLengthField + bytes.Length());
    message.Data()[0] = op;
    StoreBigEndian32(bytes.Length(), message.Data() + 1);
    if (bytes.Length() > 0)
        std::memcpy(message.Data() + 1 + kLengthField, bytes.Data(), bytes.Length());
    return message;
}

}  // namespace

MacConnection::MacConnection(USocket* socket, MacConnectionManager* manager, int liveAudioRate)
    : ClientConnection(socket, manager),
      m_macManager(manager),
      m_cameraIndex(manager->GetCameraIndex()),
      m_relay(manager->GetClock()),
      m_sessionId(NextSessionId()) {
    m_reducedEncoder.SetMaxFrameBytes(kMaxImageFrameLength);
    m_fullEncoder.SetMaxFrameBytes(kMaxImageFrameLength);
    if (liveAudioRate != 0)
        m_liveAudioEncoder.Init(liveAudioRate);
}

MacConnection::~MacConnection() {
    if (m_connectLogged)
        m_macManager->GetViewerLog()->Disconnected(GetRemoteHost());
    // A session that ends stops holding the talk-back.
    if (TalkBackConnection() == m_sessionId)
        SetTalkBackConnection(0);
    m_relay.SetOwner(nullptr);
    m_relay.Close();
}

ByteBuffer MacConnection::LoginToken(const CameraSettings& settings) {
    // The viewer has to arrive at the same 20 bytes, so the order of the two strings is part of
    // the protocol. Swapping them would make every login fail.
    const std::string joined = settings.LoginPassword() + settings.PasswordLogin();
    uint8_t token[Sha1Hasher::kDigestSize];
    Sha1Digest(token, joined.data(), static_cast<int>(joined.size()));
    return ByteBuffer(token, sizeof token);
}

int MacConnection::EncryptionSetting() const {
    // The settings object is built anew for each call and nothing is cached in the session.
    return CameraSettings(m_cameraIndex).encryption;
}

void MacConnection::Accept(const Host& viewer, const std::vector<ProxyEntry>& relays,
                           const ByteBuffer& token) {
    // TickRelay measures the relay fallback delay from this moment.
    m_acceptTime = GetClock().Monotonic();
    // The session works on its own list because TickRelay removes each relay as it is tried.
    m_relays = relays;
    LogMessageFormat(4, "MacConnection::Accept() %s with %zu proxies",
                     viewer.GetPublicAddress().ToString().c_str(), relays.size());
    m_relayToken = token;
    // The token pairs relay connections: it is never logged.
    LogMessage(token.Length() > 0 ? "MacConnection::Accept() with a proxy token"
                                  : "MacConnection::Accept() with NULL proxy token",
               4);
    ClientConnection::Accept(viewer);
}

// --- Handshake ends ---

void MacConnection::OnAccept(bool ok) {
    if (ok && !m_connectLogged) {
        m_macManager->GetViewerLog()->Connected(GetRemoteHost(), !IsConnected());
        m_connectLogged = true;
    }
    if (ok && IsConnected()) {
        m_relay.SetUdpConnected(true);
        if (m_relay.IsConnected()) {
            LogMessage(
                "Telling the proxy socket to close in 5 seconds because it is no longer needed as "
                "the UDP connection has been made",
                5);
            m_relay.CloseLater();
            return;
        }
        m_relay.Close();
    }
    if (ok) {
        SendSourceInfo();
        SendRecordingState(CameraStatusTable::IsRecording(m_cameraIndex) ? 1 : 0);
        SendAudioHeaders();
        return;
    }
    if (m_relay.IsConnected())
        SetProxyOnly();
    else
        Close();
}

void MacConnection::OnClosing(int) {
    Close();
}

// --- Relay ---

void MacConnection::AddWaitDescriptors(PollSet& set) const {
    if (m_relay.IsValid())
        set.Add(m_relay.GetDescriptor(), m_relay.PollEvents());
}

void MacConnection::TickRelay() {
    if (m_relay.IsValid()) {
        m_relay.Process();
        return;
    }
    if (IsConnected() || IsClosed() || m_relays.empty() ||
        !TurnDeadline::WholeSecondsReached(GetClock().Monotonic(), m_acceptTime,
                                           kRelayFallbackSeconds))
        return;
    const ProxyEntry relay = m_relays.front();
    m_relays.erase(m_relays.begin());
    m_relay.SetOwner(this);
    m_relay.Close();
    m_relay.Create(0);
    m_relay.Connect(relay, m_relayToken);
    LogMessageFormat(5, "UDP not connected yet, trying to connect through proxy %s",
                     relay.GetAddress().ToString().c_str());
}

void MacConnection::Tick() {
    ClientConnection::Tick();
    // The base class tick may have closed the session, and the steps below must not run on a
    // closed one.
    if (IsClosed())
        return;
    TickRelay();
    if (m_detectionStatusWanted)
        TickDetectionStatus();
    TickRecordingState();
    TickParkedImageRequest();
    TickLiveAudio();
}

// --- Sending ---

ByteBuffer MacConnection::WireMessage(const ByteBuffer& message, bool encrypt) {
    if (encrypt && GetCipher().IsReady())
        return Counted(OP_ENCRYPTED_MESSAGE, GetCipher().Encrypt(message));
    return message;
}

void MacConnection::SendMessage(const ByteBuffer& message, bool encrypt) {
    const ByteBuffer wire = WireMessage(message, encrypt);
    if (IsConnected())
        ClientConnection::SendMessage(wire);
    else if (m_relay.IsConnected())
        m_relay.SendMessage(wire);
}

void MacConnection::SendDatagram(const ByteBuffer& payload) {
    // Nothing is encrypted at this level; SendAudio has already encrypted the frame when a cipher
    // is ready.
    if (IsConnected())
        ClientConnection::SendDatagram(payload);
    else if (m_relay.IsConnected())
        m_relay.SendDatagram(payload);
}

void MacConnection::SendLoginRequired() {
    const uint8_t op = OP_LOGIN_REQUIRED;
    SendMessage(ByteBuffer(&op, 1), false);
}

void MacConnection::SendKeyExchange() {
    const ByteBuffer publicValue = GetCipher().GetPublicKey();
    // Layout: op, cipher type, 4-byte length, value. A 256-byte value makes a message of 262
    // bytes.
    ByteBuffer message(2 + kLengthField + publicValue.Length());
    message.Data()[0] = OP_KEY_EXCHANGE;
    message.Data()[1] = static_cast<uint8_t>(GetCipher().GetType());
    StoreBigEndian32(publicValue.Length(), message.Data() + 2);
    if (publicValue.Length() > 0)
        std::memcpy(message.Data() + 2 + kLengthField, publicValue.Data(), publicValue.Length());
    SendMessage(message, false);
}

// --- Receiving ---

void MacConnection::OnMessage(const ByteBuffer& message) {
    // What arrives from the transport counts as not encrypted. Only OnEnvelope passes true, for
    // the content it has decrypted.
    DataReceived(message, false);
}

void MacConnection::DataReceived(const ByteBuffer& message, bool wasEncrypted) {
    if (message.Length() == 0)
        return;
    const uint8_t op = message.Data()[0];
    if (GetCipher().IsReady()) {
        // With a key but no login, only the login itself gets past this block. Audio headers are
        // still taken, a detection status request is answered with login-required, an envelope is
        // decrypted and discarded, and anything else is ignored.
        if (op != OP_AUTHENTICATE && !m_authenticated) {
            if (op == OP_AUDIO_HEADERS)
                OnAudioHeaders(message);
            else if (op == OP_REQUEST_DETECTION_STATUS)
                SendLoginRequired();
            else if (op == OP_ENCRYPTED_MESSAGE)
                SkipEnvelope(message);
            return;
        }
    } else if (op != OP_KEY_EXCHANGE && EncryptionSetting() == kEncryptionRequired) {
        Close();
        return;
    }
    // Once there is a key, a plain message is refused even from a logged-in viewer. The login is
    // exempt because it carries its own encrypted part, and the envelope because it is the
    // encryption.
    if (op != OP_AUTHENTICATE && op != OP_ENCRYPTED_MESSAGE && GetCipher().IsReady() &&
        !wasEncrypted) {
        LogMessage("this message should be encrypted, bailing out", 4);
        return;
    }
    if (op == OP_ENCRYPTED_MESSAGE)
        OnEnvelope(message, wasEncrypted);
    else
        Dispatch(message);
}

void MacConnection::OnEnvelope(const ByteBuffer& message, bool wasEncrypted) {
    // An envelope inside an envelope would recurse without bound.
    if (wasEncrypted)
        return;
    if (!GetCipher().IsReady()) {
        LogMessage("received OP_ENCRYPTED_MESSAGE but crypt ain't yet ready!!!!", 4);
        return;
    }
    ByteBuffer cipherText;
    if (!ReadCounted(message, 1, cipherText))
        return;
    const ByteBuffer inner = GetCipher().Decrypt(cipherText);
    // An empty result ends here. Otherwise the content passes the full gate again, now marked as
    // encrypted.
    if (inner.Length() > 0)
        DataReceived(inner, true);
}

void MacConnection::SkipEnvelope(const ByteBuffer& message) {
    // Refused, but decrypted all the same: the viewer's chain has moved on,
    // and a skipped message would garble the login that follows.
    ByteBuffer cipherText;
    if (ReadCounted(message, 1, cipherText))
        GetCipher().Decrypt(cipherText);
}

void MacConnection::OnKeyExchange(const ByteBuffer& message) {
    // The length check covers the type byte read further down; ReadCounted checks the rest from
    // offset 2 on.
    if (EncryptionSetting() == kEncryptionIgnored || message.Length() < 2)
        return;
    ByteBuffer publicValue;
    // The peer's value must lie inside the message and be one the group
    // can have.
    if (!ReadCounted(message, 2, publicValue) || publicValue.Length() == 0 ||
        publicValue.Length() > kMaxPublicValueLength)
        return;
    // The cipher is touched only after the value's length has passed, so a malformed message
    // leaves it as it was.
    if (!GetCipher().SetType(static_cast<int8_t>(message.Data()[1])))
        return;
    // The reply comes after a successful agreement, and it carries the type and public value held
    // by the cipher. A failed agreement sends nothing.
    if (GetCipher().Agree(publicValue))
        SendKeyExchange();
}

void MacConnection::OnAuthenticate(const ByteBuffer& message) {
    if (!GetCipher().IsReady())
        return;
    ByteBuffer cipherText;
    if (!ReadCounted(message, 1, cipherText))
        return;
    const ByteBuffer proof = GetCipher().Decrypt(cipherText);
    const ByteBuffer token = LoginToken(CameraSettings(m_cameraIndex));
    if (proof.Length() == token.Length() &&
        ConstantTimeEqual(proof.Data(), token.Data(), token.Length())) {
        m_authenticated = true;
        m_macManager->GetViewerLog()->LoggedIn(GetRemoteHost());
        return;
    }
    m_macManager->GetViewerLog()->Refused(GetRemoteHost());
    Close();
}

void MacConnection::Dispatch(const ByteBuffer& message) {
    // DataReceived has already rejected empty messages, so the op byte exists. Unknown ops fall
    // through to the default and are ignored.
    switch (message.Data()[0]) {
        case OP_REQUEST_IMAGE:
        case OP_REQUEST_FULL_IMAGE:
            OnImageRequest(message);
            break;
        case OP_AUDIO_HEADERS:
            OnAudioHeaders(message);
            break;
        case OP_SOURCE_SETTINGS:
            OnSourceSettings(message);
            break;
        case OP_REQUEST_DETECTION_STATUS:
            OnDetectionStatusRequest(message);
            break;
        case OP_TOGGLE_RECORDING:
            OnToggleRecording(message);
            break;
        case OP_REQUEST_EVENT_LIST:
        case OP_REQUEST_EVENT_THUMBNAIL:
        case OP_REQUEST_PLAYER_EVENT_INFO:
        case OP_REQUEST_PLAYER_EVENT_BLOCK_DATA:
        case OP_DELETE_EVENT:
        case OP_DELETE_ALL_EVENTS:
            OnEventRequest(message);
            break;
        case OP_PTZ:
            OnPtz(message);
            break;
        case OP_KEY_EXCHANGE:
            OnKeyExchange(message);
            break;
        case OP_AUTHENTICATE:
            OnAuthenticate(message);
            break;
        default:
            break;
    }
}

// --- Served by the media, settings and event subsystems ---

// --- Settings, detection status, recording, pan/tilt ---

void MacConnection::SendSourceInfo() {
    // After a viewer has changed the settings, one push is swallowed so that its own change is not
    // sent back to it. The flag clears itself, and the next push goes out normally.
    if (m_skipNextSettingsPush) {
        m_skipNextSettingsPush = false;
        return;
    }
    SendMessage(BuildSourceSettings(CameraSettings(m_cameraIndex)), true);
}

void MacConnection::OnSourceSettings(const ByteBuffer& message) {
    CameraSettings settings(m_cameraIndex);
    // A message too short for what it announces changes nothing.
    if (!ApplyViewerSourceSettings(message, settings))
        return;
    settings.Save(m_cameraIndex, "MacConnection::DataReceived()");
    // Set before the two notifications, so that a settings push they lead to already finds the
    // flag.
    m_skipNextSettingsPush = true;
    CameraStatusBridge::PostDetectionSettingsUpdated(m_cameraIndex);
    CameraStatusTable::SetSettingsChanged(m_cameraIndex);
}

void MacConnection::OnDetectionStatusRequest(const ByteBuffer& message) {
    // A message without the second byte counts as switching the reports off.
    m_detectionStatusWanted = message.Length() >= 2 && message.Data()[1] != 0;
    // Forgetting the last bits makes the next tick report a detection already in progress. If
    // nothing is detected, nothing is sent, because 0 equals 0.
    m_lastDetectionBits = 0;
}

void MacConnection::TickDetectionStatus() {
    const CameraSettings settings(m_cameraIndex);
    int32_t bits = 0;
    if (settings.detectMotion && CameraStatusTable::IsMotionDetected(m_cameraIndex))
        bits |= kMotionBit;
    if (settings.detectSound && CameraStatusTable::IsSoundDetected(m_cameraIndex))
        bits |= kSoundBit;
    // A detector switched off forgets its bit without telling the viewer.
    if (!settings.detectMotion)
        m_lastDetectionBits &= ~kMotionBit;
    if (!settings.detectSound)
        m_lastDetectionBits &= ~kSoundBit;
    // Only changes are sent. Motion alone sends 1, and sound joining it sends 3. If motion
    // detection is then switched off, the remembered 3 becomes 2, which equals the new bits, and
    // no message goes out.
    if (bits != m_lastDetectionBits)
        SendDetectionStatus(bits);
}

void MacConnection::SendDetectionStatus(int bits) {
    m_lastDetectionBits = bits;
    SendMessage(OpWithInt(OP_DETECTION_STATUS, static_cast<uint32_t>(bits)), true);
}

void MacConnection::TickRecordingState() {
    const int recording = CameraStatusTable::IsRecording(m_cameraIndex) ? 1 : 0;
    if (recording != m_lastRecordingState)
        SendRecordingState(recording);
}

void MacConnection::SendRecordingState(int recording) {
    // Remembered before sending, so that the tick does not repeat a state which a toggle or the
    // session start has already reported.
    m_lastRecordingState = recording;
    SendMessage(OpWithInt(OP_RECORDING_STATE, static_cast<uint32_t>(recording)), true);
}

void MacConnection::OnToggleRecording(const ByteBuffer&) {
    CameraStatusTable::ToggleRecording(m_cameraIndex);
    SendRecordingState(CameraStatusTable::IsRecording(m_cameraIndex) ? 1 : 0);
}

void MacConnection::OnPtz(const ByteBuffer& message) {
    // The command byte is taken as signed: 0xFF reaches the manager as -1.
    if (message.Length() >= 2)
        m_macManager->OnPtzCommand(static_cast<int8_t>(message.Data()[1]));
}

// --- Live video ---

void MacConnection::OnImageRequest(const ByteBuffer& message) {
    HandleImageRequest(message.Data()[0] == OP_REQUEST_IMAGE, message);
}

void MacConnection::HandleImageRequest(bool reduced, const ByteBuffer& message) {
    if (!reduced)
        LogMessage("Received Full image request.", 4);
    PixelBuffer frame = FrameHub::FrameForViewer(m_cameraIndex, m_lastFrameCounter,
                                                 reduced ? kReducedShift : kFullShift);
    if ((frame.DataSize() == 0)) {
        m_parkedImageRequest = reduced ? kParkedReduced : kParkedFull;
        return;
    }
    if (!reduced)
        LogMessage("Got capture", 4);
    SendImage(std::move(frame), reduced);
    if (reduced)
        m_liveAudioOn = false;
    else if (message.Length() >= 2)
        m_liveAudioOn = message.Data()[1] == 1;
}

void MacConnection::TickParkedImageRequest() {
    if (m_parkedImageRequest == 0)
        return;
    const bool reduced = m_parkedImageRequest == kParkedReduced;
    PixelBuffer frame = FrameHub::FrameForViewer(m_cameraIndex, m_lastFrameCounter,
                                                 reduced ? kReducedShift : kFullShift);
    if (!(frame.DataSize() == 0))
        SendImage(std::move(frame), reduced);
}

void MacConnection::SendImage(PixelBuffer frame, bool reduced) {
    m_parkedImageRequest = 0;
    if (m_pendingImage) {
        EncodePendingImage();
        SendEncodedImage();
    }
    m_pendingImage = PendingImage{std::move(frame), reduced, {}};
}

bool MacConnection::PendingImageStartsEncoder() const {
    return m_pendingImage &&
           !(m_pendingImage->reduced ? m_reducedEncoder : m_fullEncoder).IsInitialized();
}

void MacConnection::EncodePendingImage() {
    if (m_pendingImage && m_pendingImage->message.Length() == 0)
        m_pendingImage->message = EncodeImage(m_pendingImage->frame, m_pendingImage->reduced);
}

void MacConnection::SendEncodedImage() {
    if (!m_pendingImage)
        return;
    EncodePendingImage();
    const ByteBuffer message = std::move(m_pendingImage->message);
    m_pendingImage.reset();
    LogMessage("Sending message data buffer", 4);
    SendMessage(message, true);
}

ByteBuffer MacConnection::EncodeImage(const PixelBuffer& frame, bool reduced) {
    // One encoder at a time: switching sizes restarts with a key frame.
    Vp8Encoder& encoder = reduced ? m_reducedEncoder : m_fullEncoder;
    Vp8Encoder& other = reduced ? m_fullEncoder : m_reducedEncoder;
    const ByteBuffer encoded = encoder.Encode(frame, nullptr);
    if (other.IsInitialized()) {
        if (reduced)
            LogMessage("destroying full encoder", 4);
        other.Close();
    }
    if (!reduced)
        LogMessage("Encoded full image frame", 4);
    ByteBuffer message(kImageHeaderLength + encoded.Length());
    uint8_t* p = message.Data();
    p[0] = reduced ? OP_IMAGE : OP_FULL_IMAGE;
    StoreLittle32(static_cast<uint32_t>(encoder.Width()), p + 1);
    StoreLittle32(static_cast<uint32_t>(encoder.Height()), p + 5);
    StoreLittle32(encoded.Length(), p + 9);
    if (encoded.Length() > 0)
        std::memcpy(p + kImageHeaderLength, encoded.Data(), encoded.Length());
    return message;
}

// --- Live audio ---

void MacConnection::QueueLiveAudio(const std::vector<AudioSample>& samples) {
    m_liveAudioQueue.insert(m_liveAudioQueue.end(), samples.begin(), samples.end());
}

void MacConnection::TickLiveAudio() {
    // Both conditions are needed: the viewer must have asked for audio and the encoder must have
    // been given a rate. One sample can yield several packets or none.
    if (m_liveAudioOn && m_liveAudioEncoder.IsInitialized()) {
        for (const AudioSample& sample : m_liveAudioQueue) {
            for (AudioSample& packet : m_liveAudioEncoder.Encode(sample)) SendAudio(packet);
        }
    }
    // Emptied on every tick, even with audio off. Otherwise the queue would grow without limit,
    // and old sound would go out once audio is switched on.
    m_liveAudioQueue.clear();
}

void MacConnection::SendAudio(AudioSample& packet) {
    // The number is used up even when the frame turns out too large to send, so the sequence then
    // has a gap.
    packet.SetSequence(static_cast<int32_t>(m_audioSequence++));
    // One frame per datagram; a frame that does not fit one is not sent.
    if (kAudioRunHeader + packet.MaxSerializedLength() > kAudioDatagramSize)
        return;
    uint8_t datagram[kAudioDatagramSize];
    SessionCipher* cipher = GetCipher().IsReady() ? &GetCipher() : nullptr;
    // The marker must agree with the cipher handed to Serialize below, as it tells the receiver
    // whether the frame is encrypted.
    datagram[0] = cipher != nullptr ? OP_ENCRYPTED_AUDIO : OP_AUDIO;
    StoreBigEndian32(1, datagram + 1);
    const uint32_t length = packet.Serialize(datagram + kAudioRunHeader, cipher);
    SendDatagram(ByteBuffer(datagram, kAudioRunHeader + length));
}

void MacConnection::SendAudioHeaders() {
    if (!m_liveAudioEncoder.IsInitialized())
        return;
    const std::vector<ByteBuffer> headers = m_liveAudioEncoder.HeaderPackets();
    ByteBuffer message(5);
    message.Data()[0] = OP_AUDIO_HEADERS;
    // The number of headers, followed by each header behind its own 4-byte length. Three headers
    // of 30, 60 and 4000 bytes make 5 + 12 + 4090 = 4107 bytes.
    StoreBigEndian32(static_cast<uint32_t>(headers.size()), message.Data() + 1);
    for (const ByteBuffer& header : headers) {
        uint8_t length[4];
        StoreBigEndian32(header.Length(), length);
        message.Append(length, 4);
        message.Append(header);
    }
    SendMessage(message, true);
}

// --- Talk-back ---

void MacConnection::OnAudioHeaders(const ByteBuffer& message) {
    if (message.Length() < 5)
        return;
    const uint32_t count = LoadBigEndian32(message.Data() + 1);
    // The count comes from the viewer, so it is capped before any header is collected.
    if (count > kMaxAudioHeaders)
        return;
    std::vector<ByteBuffer> headers;
    uint32_t offset = 5;
    for (uint32_t i = 0; i < count; ++i) {
        ByteBuffer header;
        if (!ReadCounted(message, offset, header))
            return;
        // Moves past the length field and the bytes ReadCounted has just checked, so offset never
        // passes the end of the message. A first header of 30 bytes puts the next one at 5 + 4 +
        // 30 = 39.
        offset += kLengthField + header.Length();
        headers.push_back(std::move(header));
    }
    // Reached only when every announced header was complete; a truncated message returns earlier
    // and leaves the decoder as it was.
    m_talkBackDecoder.InitVorbis(headers);
}

bool MacConnection::MayTalkBack() const {
    // Sound on the host only from a viewer that proved the account.
    const bool keyed = GetCipher().IsReady();
    // Logging in needs a ready cipher, so where encryption is required this stays false until both
    // key exchange and login are done.
    if (keyed || EncryptionSetting() == kEncryptionRequired)
        return m_authenticated;
    return true;
}

void MacConnection::OnDatagram(const ByteBuffer& payload) {
    if (!MayTalkBack())
        return;
    SessionCipher* cipher = GetCipher().IsReady() ? &GetCipher() : nullptr;
    const uint8_t* data = payload.Data();
    uint32_t offset = 0;
    // A datagram may hold several runs back to back, each with its own marker and count. The loop
    // ends when fewer than 5 bytes remain.
    while (offset + kAudioRunHeader <= payload.Length()) {
        const uint8_t marker = data[offset];
        if (marker != OP_ENCRYPTED_AUDIO && marker != OP_AUDIO)
            return;
        const uint32_t frames = LoadBigEndian32(data + offset + 1);
        offset += kAudioRunHeader;
        for (uint32_t i = 0; i < frames; ++i) {
            AudioSample frame;
            const int32_t used = frame.Parse(data + offset, payload.Length() - offset, cipher);
            // The frame count is the sender's claim and may exceed what follows. A result of 0 or
            // less ends the whole datagram, so every further pass moves offset forward.
            if (used <= 0)
                return;
            offset += static_cast<uint32_t>(used);
            const AudioSample decoded = m_talkBackDecoder.Decode(frame);
            // A frame may decode to no sound. Its bytes are already counted, so the loop goes on
            // with the next one and the talk-back holder is left alone.
            if (decoded.Data().Length() == 0)
                continue;
            // A rate outside the limits drops the rest of the datagram before this session can
            // claim the talk-back.
            if (decoded.SampleRate() < kMinTalkBackRate || decoded.SampleRate() > kMaxTalkBackRate)
                return;
            // Both times are on the player's clock; whole seconds apart.
            if (TalkBackConnection() != 0 &&
                AudioController::CurrentTime().tv_sec - TalkBackLastPlayTime().tv_sec >=
                    kTalkBackHoldSeconds)
                SetTalkBackConnection(0);
            // The first session to speak holds the talk-back until it has been silent long enough.
            // If session 3 last played at second 100, session 5 is dropped at 101, where the
            // difference is 1, but at 102 the hold has been released and 5 takes over.
            const uint64_t now = TalkBackConnection();
            if (now != 0 && now != m_sessionId)
                return;
            SetTalkBackConnection(m_sessionId);
            PlayTalkBackAudio(decoded);
        }
    }
}

// --- Served by the event subsystem ---

// --- Events ---

void MacConnection::OnEventRequest(const ByteBuffer& message) {
    const std::optional<EventRequest> request = ParseEventRequest(message);
    EventRecorder* recorder = m_macManager->GetEventRecorder();
    if (!request || recorder == nullptr)
        return;
    // A name from a viewer is only ever a bare event file name of the
    // camera's folder; others read and delete nothing.
    const bool nameOk = IsViewerEventName(request->name);
    switch (request->op) {
        case OP_REQUEST_EVENT_LIST: {
            m_liveAudioOn = false;
            std::vector<EventListEntry> entries = recorder->ListEvents();
            std::sort(
                entries.begin(), entries.end(),
                [](const EventListEntry& a, const EventListEntry& b) { return a.name > b.name; });
            // Newest first, so a list too long for one reply loses the oldest.
            SendMessage(BuildEventList(entries, kMaxReplyLength), true);
            break;
        }
        case OP_REQUEST_EVENT_THUMBNAIL: {
            m_liveAudioOn = false;
            const int side = EventRecorder::PictureSizeFor(request->side);
            const ByteBuffer picture =
                nameOk ? recorder->GetEventPicture(request->name, side, true) : ByteBuffer();
            SendMessage(BuildEventThumbnail(request->name, picture), true);
            break;
        }
        case OP_REQUEST_PLAYER_EVENT_INFO: {
            EventIndex index;
            if (nameOk && recorder->IsRecordingEvent(request->name)) {
                index = recorder->GetCurrentEventIndex();
                m_playerEventIsLive = true;
            } else if (nameOk) {
                BuildEventIndex(index, m_eventReader, request->name,
                                recorder->GetEventsFolderPath() + "/" + request->name);
                m_playerEventIsLive = false;
            } else {
                index.name = request->name;
            }
            LogMessageFormat(
                4, "going to send back %lu block sizes and %lu key blocks for player event %s",
                static_cast<unsigned long>(index.blockSizes.size()),
                static_cast<unsigned long>(index.keyBlockIndices.size()), request->name.c_str());
            SendMessage(BuildPlayerEventInfo(index), true);
            break;
        }
        case OP_REQUEST_PLAYER_EVENT_BLOCK_DATA:
            LogMessage("Case OP_REQUEST_PLAYER_EVENT_BLOCK_DATA", 4);
            if (nameOk)
                SendPlayerEventBlockData(*recorder, request->name, request->first, request->count);
            break;
        case OP_DELETE_EVENT:
            m_eventReader.CloseFile();
            if (nameOk)
                recorder->DeleteEvent(request->name);
            break;
        case OP_DELETE_ALL_EVENTS:
            m_eventReader.CloseFile();
            recorder->DeleteAllEvents();
            break;
        default:
            break;
    }
}

void MacConnection::SendPlayerEventBlockData(EventRecorder& recorder, const std::string& name,
                                             uint32_t first, uint32_t count) {
    // Blocks beyond what one reply can carry are not read; the viewer asks
    // again from where the reply ended.
    const size_t budget = kMaxReplyLength;
    std::vector<PlayerEventBlock> blocks;
    if (recorder.IsRecordingEvent(name) && m_playerEventIsLive) {
        blocks = recorder.GetPlayerEventBlockData(name, first, count, budget);
    } else {
        const std::string path = recorder.GetEventsFolderPath() + "/" + name;
        // Live at the info request and finished since: index the file now.
        if (m_playerEventIsLive) {
            EventIndex unused;
            BuildEventIndex(unused, m_eventReader, name, path);
            m_playerEventIsLive = false;
        }
        blocks = ReadEventBlocks(m_eventReader, path, first, count, budget);
    }
    LogMessage("SendPlayerEventBlockData()", 4);
    if (blocks.empty())
        return;
    size_t taken = 0;
    const ByteBuffer message =
        BuildPlayerEventBlockData(name, blocks, kMaxReplyLength, &taken);
    LogMessageFormat(
        4,
        "going to send back %u blocks data len %u starting with block index %u timecode (sec) %u",
        static_cast<unsigned>(taken), message.Length(),
        static_cast<unsigned>(blocks.front().blockIndex),
        static_cast<unsigned>(blocks.front().timecode / 1000));
    SendMessage(message, true);
}

}  // namespace vyra

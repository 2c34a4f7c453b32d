#include "net/MacConnection.h"

#include <cstring>
#include <string>

#include "core/CameraSettings.h"
#include "core/CameraStatusBridge.h"
#include "core/ConstantTimeEqual.h"
#include "core/Log.h"
#include "core/Sha1Hasher.h"
#include "core/TimeHelpers.h"
#include "media/CameraStatusTable.h"
#include "net/MacConnectionManager.h"
#include "net/SourceSettingsMessage.h"

namespace vyra {

namespace {

constexpr int kEncryptionRequired = 1;
constexpr int kEncryptionIgnored = -1;
constexpr uint32_t kLengthField = 4;

uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Store32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// The L bytes after a 4-byte length at offset; empty (and false) when the
// length runs past the message.
bool ReadCounted(const ByteBuffer& message, uint32_t offset, ByteBuffer& out) {
    if (message.Length() < offset + kLengthField)
        return false;
    const uint64_t length = Load32(message.Data() + offset);
    if (offset + kLengthField + length > message.Length())
        return false;
    out = ByteBuffer(message.Data() + offset + kLengthField, static_cast<unsigned>(length));
    return true;
}

constexpr int32_t kMotionBit = 1;
constexpr int32_t kSoundBit = 2;

// op, then a 4-byte value.
ByteBuffer OpWithInt(uint8_t op, uint32_t value) {
    ByteBuffer message(5);
    message.Data()[0] = op;
    Store32(message.Data() + 1, value);
    return message;
}

// op, then the 4-byte length and the bytes.
ByteBuffer Counted(uint8_t op, const ByteBuffer& bytes) {
    ByteBuffer message(1 + kLengthField + bytes.Length());
    message.Data()[0] = op;
    Store32(message.Data() + 1, bytes.Length());
    if (bytes.Length() > 0)
        std::memcpy(message.Data() + 1 + kLengthField, bytes.Data(), bytes.Length());
    return message;
}

}  // namespace

MacConnection::MacConnection(USocket* socket, MacConnectionManager* manager, int)
    : ClientConnection(socket, manager),
      m_macManager(manager),
      m_cameraIndex(manager->GetCameraIndex()),
      m_relay(manager->GetClock()) {}

MacConnection::~MacConnection() {
    m_relay.SetOwner(nullptr);
    m_relay.Close();
}

ByteBuffer MacConnection::LoginToken(const CameraSettings& settings) {
    const std::string joined = settings.LoginPassword() + settings.PasswordLogin();
    uint8_t token[Sha1Hasher::kDigestSize];
    Sha1Digest(token, joined.data(), static_cast<int>(joined.size()));
    return ByteBuffer(token, sizeof token);
}

int MacConnection::EncryptionSetting() const {
    return CameraSettings(m_cameraIndex).encryption;
}

void MacConnection::Accept(const Host& viewer, const std::vector<ProxyEntry>& relays,
                           const ByteBuffer& token) {
    m_acceptTime = GetClock().Monotonic();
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

void MacConnection::TickRelay() {
    if (m_relay.IsValid()) {
        m_relay.Process();
        return;
    }
    if (WholeSecondsBetween(GetClock().Monotonic(), m_acceptTime) < kRelayFallbackSeconds ||
        IsConnected() || IsClosed() || m_relays.empty())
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
    if (IsClosed())
        return;
    TickRelay();
    if (m_detectionStatusWanted)
        TickDetectionStatus();
    TickRecordingState();
}

// --- Sending ---

void MacConnection::SendMessage(const ByteBuffer& message, bool encrypt) {
    ByteBuffer wire;
    if (encrypt && GetCipher().IsReady())
        wire = Counted(OP_ENCRYPTED_MESSAGE, GetCipher().Encrypt(message));
    else
        wire = message;
    if (IsConnected())
        ClientConnection::SendMessage(wire);
    else if (m_relay.IsConnected())
        m_relay.SendMessage(wire);
}

void MacConnection::SendDatagram(const ByteBuffer& payload) {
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
    ByteBuffer message(2 + kLengthField + publicValue.Length());
    message.Data()[0] = OP_KEY_EXCHANGE;
    message.Data()[1] = static_cast<uint8_t>(GetCipher().GetType());
    Store32(message.Data() + 2, publicValue.Length());
    if (publicValue.Length() > 0)
        std::memcpy(message.Data() + 2 + kLengthField, publicValue.Data(), publicValue.Length());
    SendMessage(message, false);
}

// --- Receiving ---

void MacConnection::OnMessage(const ByteBuffer& message) {
    DataReceived(message, false);
}

void MacConnection::OnDatagram(const ByteBuffer&) {}

void MacConnection::DataReceived(const ByteBuffer& message, bool wasEncrypted) {
    if (message.Length() == 0)
        return;
    const uint8_t op = message.Data()[0];
    if (GetCipher().IsReady()) {
        if (op != OP_AUTHENTICATE && !m_authenticated) {
            if (op == OP_AUDIO_HEADERS)
                OnAudioHeaders(message);
            else if (op == OP_REQUEST_DETECTION_STATUS)
                SendLoginRequired();
            return;
        }
    } else if (op != OP_KEY_EXCHANGE && EncryptionSetting() == kEncryptionRequired) {
        Close();
        return;
    }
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
    if (inner.Length() > 0)
        DataReceived(inner, true);
}

void MacConnection::OnKeyExchange(const ByteBuffer& message) {
    if (EncryptionSetting() == kEncryptionIgnored || message.Length() < 2)
        return;
    ByteBuffer publicValue;
    // The peer's value must lie inside the message and be one the group
    // can have.
    if (!ReadCounted(message, 2, publicValue) || publicValue.Length() == 0 ||
        publicValue.Length() > kMaxPublicValueLength)
        return;
    if (!GetCipher().SetType(static_cast<int8_t>(message.Data()[1])))
        return;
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
        return;
    }
    Close();
}

void MacConnection::Dispatch(const ByteBuffer& message) {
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
    m_skipNextSettingsPush = true;
    CameraStatusBridge::PostDetectionSettingsUpdated(m_cameraIndex);
    CameraStatusTable::SetSettingsChanged(m_cameraIndex);
}

void MacConnection::OnDetectionStatusRequest(const ByteBuffer& message) {
    m_detectionStatusWanted = message.Length() >= 2 && message.Data()[1] != 0;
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
    m_lastRecordingState = recording;
    SendMessage(OpWithInt(OP_RECORDING_STATE, static_cast<uint32_t>(recording)), true);
}

void MacConnection::OnToggleRecording(const ByteBuffer&) {
    CameraStatusTable::ToggleRecording(m_cameraIndex);
    SendRecordingState(CameraStatusTable::IsRecording(m_cameraIndex) ? 1 : 0);
}

void MacConnection::OnPtz(const ByteBuffer& message) {
    if (message.Length() >= 2)
        m_macManager->OnPtzCommand(static_cast<int8_t>(message.Data()[1]));
}

// --- Served by the media and event subsystems ---

void MacConnection::OnImageRequest(const ByteBuffer&) {}
void MacConnection::OnAudioHeaders(const ByteBuffer&) {}
void MacConnection::OnEventRequest(const ByteBuffer&) {}
void MacConnection::SendAudioHeaders() {}

}  // namespace vyra

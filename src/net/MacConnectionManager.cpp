#include "net/MacConnectionManager.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include <poll.h>

#include "capture/CameraAudioKind.h"
#include "capture/CameraAudioSocket.h"
#include "capture/CameraUrl.h"
#include "capture/HttpRequestSocket.h"
#include "capture/MJPEGSocket.h"
#include "capture/PTZSocket.h"
#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/CameraStatusBridge.h"
#include "core/LANSource.h"
#include "core/CameraLog.h"
#include "core/Log.h"
#include "core/SecureRandom.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "events/CameraRecorder.h"
#include "media/CameraStatusTable.h"
#include "media/CameraWakeup.h"
#include "platform/SystemLog.h"
#include "net/ClientConnection.h"
#include "net/LanDiscoverySocket.h"
#include "net/MacConnection.h"
#include "net/MacSocket.h"
#include "net/NetworkParts.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"
#include "net/RouterWorker.h"
#include "net/ServerConnection.h"
#include "platform/WakeupEvent.h"

namespace vyra {

namespace {

// More than this many whole seconds without a datagram: the address may
// have changed under the main socket.
constexpr int64_t kSilentSocketSeconds = 330;
constexpr int64_t kRouterRenewalSeconds = 3590;
// The longest wait of an idle turn: a safety net for a rule whose deadline
// went unnoted, short enough to be harmless, long enough to cost nothing.
constexpr auto kMaxIdleWait = std::chrono::milliseconds(200);
// A poll's wait with a manual clock, as a plain poll of a turn.
constexpr auto kManualClockWait = std::chrono::milliseconds(1);

// Uses localtime_r with a buffer of its own, since localtime hands out one shared result that
// another thread could overwrite.
std::tm LocalTimeOf(Clock::WallTime when) {
    const std::time_t seconds = Clock::WallTime::clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Day -3 every day, -2 Monday to Friday, -1 the weekend, else one weekday
// (Sunday 0).
bool ScheduleItemApplies(const ScheduleItem& item, const std::tm& local) {
    // Hour and minute must both equal the local time, so an item is due during one minute of the
    // day. With hour 7, minute 30 and day -2 it applies on Wednesday (3) at 7:30, but not on
    // Saturday (6) nor at 7:31. A day that is neither a special value nor 0 to 6 matches nothing.
    if (item.hour != local.tm_hour || item.minute != local.tm_min)
        return false;
    const int weekday = local.tm_wday;
    switch (item.day) {
        case -3:
            return true;
        case -2:
            return weekday >= 1 && weekday <= 5;
        case -1:
            return weekday == 6 || weekday == 0;
        default:
            return item.day == weekday;
    }
}

// Port picks need no secrecy; the seed only keeps cameras started together
// from trying the same ports in the same order.
std::minstd_rand::result_type PortPickerSeed() {
    // The four random bytes are joined high byte first: 1, 2, 3, 4 give 0x01020304. Zero is
    // replaced by 1 because a multiplicative generator such as minstd_rand cannot move on from a
    // zero state.
    std::array<uint8_t, 4> bytes{};
    FillSecureRandom(bytes);
    const uint32_t seed =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return seed == 0 ? 1 : seed;
}

}  // namespace

MacConnectionManager::MacConnectionManager(int cameraIndex, NetworkParts& parts)
    : ConnectionManager(parts.GetClock()),
      m_parts(parts),
      m_cameraIndex(cameraIndex),
      m_lastReceive(parts.GetClock().Monotonic()),
      m_portPicker(PortPickerSeed()),
      m_wakeup(std::make_unique<WakeupEvent>()) {
    LogMessage("MacConnectionManager::MacConnectionManager()", 3);
    CameraWakeup::Attach(cameraIndex, m_wakeup.get());
    CreateMainSocket(nullptr, SocketRole::kMain);

    const CameraSettings settings(cameraIndex);
    m_accountHash = settings.AccountHash();
    m_alternateAccountHash = settings.AlternateAccountHash();

    m_sortOrder = settings.sortOrderIndex;
    // A port search publishes its port when it ends.
    if (!IsFindingMainPort())
        PublishLanSource();

    m_server = std::make_unique<ServerConnection>(m_mainSocket.get(), this);
    // A network camera whose stream is MJPEG rather than RTSP.
    if (settings.type == 1 && settings.mjpegType != 2)
        StartMjpeg();
    m_lastReceive = GetClock().Monotonic();
    CheckSchedule();
    if (cameraIndex == 0)
        CreateSharedListeners();
}

// The host part stays zero; only the port tells where to connect. It has to run again whenever the
// main socket may have moved to another port, as WatchMainSocket does. The sort order is cut to
// its low byte, so 258 is published as 2.
void MacConnectionManager::PublishLanSource() {
    LANSource lanSource;
    lanSource.SetHost(Host(0, NetAddress(0u, m_mainSocket->GetLocalPort())));
    lanSource.SetSortOrder(static_cast<uint8_t>(m_sortOrder & 0xff));
    lanSource.SetAccountHash(m_accountHash);
    CameraStatusTable::SetLANSource(m_cameraIndex, lanSource);
}

MacConnectionManager::~MacConnectionManager() {
    CameraWakeup::Detach(m_cameraIndex, m_wakeup.get());
    m_router.reset();
    if (!m_sessions.empty())
        CloseAll();
    if (m_mainSocket)
        m_mainSocket->Close();
    m_server.reset();
    m_mainSocket.reset();
    m_mjpegReader.reset();
    m_audioReader.reset();
    m_ptzRequest.reset();
    m_relayListener.reset();
    m_lanSocket.reset();
}

// Called for camera 0 alone, since the LAN port is a fixed number that one listener serves for all
// cameras. Either listener may stay null, through the settings or because the factory returned
// none, so users test the pointer first.
void MacConnectionManager::CreateSharedListeners() {
    if (AppSettings::GetPublicProxyEnabled())
        m_relayListener = m_parts.CreateRelayListener();
    if (!AppSettings::GetDisableLANOnlyConnectivity()) {
        m_lanSocket = m_parts.CreateLanSocket();
        if (m_lanSocket) {
            m_lanSocket->Listen(LanDiscoverySocket::kLanPort);
            if (!m_lanSocket->IsValid())
                LogMessage("ZOMG LAN SOCKET IS INVALID", 4);
        }
    }
}

std::unique_ptr<USocket> MacConnectionManager::NewSocket() {
    return std::make_unique<MacSocket>(this, GetClock());
}

USocket* MacConnectionManager::CreateMainSocket(USocket* socket, SocketRole role) {
    if (socket == nullptr) {
        std::unique_ptr<USocket> created = NewSocket();
        socket = created.get();
        if (role == SocketRole::kMain && !m_mainSocket)
            m_mainSocket = std::move(created);
        else
            AddExtraSocket(std::move(created));
    }
    if (role == SocketRole::kMain && socket == m_mainSocket.get() &&
        AppSettings::GetAutoConfigRouter()) {
        StartRouterSearch(std::nullopt);
        return socket;
    }
    if (!BindPortFromRange(*socket))
        socket->Bind(0, false);
    LogMessageFormat(4, "Listening on Port %u", static_cast<unsigned>(socket->GetLocalPort()));
    return socket;
}

void MacConnectionManager::StartRouterSearch(std::optional<int> oldPort) {
    // One worker, and so one router discovery, for the whole search.
    m_router = MakeRouterWorker();
    m_routerJob = RouterJob::kSearch;
    m_nextRouterPort = kRouterPortFirst;
    m_oldRouterPort = oldPort;
    AskNextRouterPort();
}

void MacConnectionManager::AskNextRouterPort() {
    if (m_oldRouterPort) {
        const int port = *m_oldRouterPort;
        m_oldRouterPort.reset();
        if (m_mainSocket->Bind(port, false) == 0) {
            m_askedRouterPort = port;
            m_askedOldPort = true;
            m_router->Ask(port);
            return;
        }
    }
    for (; m_nextRouterPort <= kRouterPortLast; ++m_nextRouterPort) {
        if (m_mainSocket->Bind(m_nextRouterPort, false) != 0)
            continue;
        m_askedRouterPort = m_nextRouterPort++;
        m_askedOldPort = false;
        m_router->Ask(m_askedRouterPort);
        return;
    }
    EndRouterSearch(false);
}

std::unique_ptr<RouterWorker> MacConnectionManager::MakeRouterWorker() {
    return std::make_unique<RouterWorker>([&parts = m_parts] { return parts.CreateRouter(); },
                                          [index = m_cameraIndex] { CameraWakeup::Wake(index); });
}

void MacConnectionManager::TickRouter() {
    if (!m_router)
        return;
    const std::optional<int> result = m_router->Take();
    if (!result)
        return;
    if (m_routerJob == RouterJob::kRenewal) {
        // A renewal's result changes nothing here but the log.
        LogRouterResult(*result == RouterMapper::kMapped);
        m_router.reset();
        m_routerJob = RouterJob::kNone;
        return;
    }
    if (*result == RouterMapper::kMapped) {
        m_routerMappingTime = GetClock().Monotonic();
        EndRouterSearch(true);
        return;
    }
    m_mainSocket->Close();
    if (!m_askedOldPort &&
        (*result == RouterMapper::kDoubleNat || *result == RouterMapper::kNoRouter)) {
        EndRouterSearch(false);
        return;
    }
    AskNextRouterPort();
}

void MacConnectionManager::EndRouterSearch(bool mapped) {
    if (!mapped && !BindPortFromRange(*m_mainSocket))
        m_mainSocket->Bind(0, false);
    LogMessageFormat(4, "Listening on Port %u",
                     static_cast<unsigned>(m_mainSocket->GetLocalPort()));
    LogRouterResult(mapped);
    m_router.reset();
    m_routerJob = RouterJob::kNone;
    PublishLanSource();
}

void MacConnectionManager::LogRouterResult(bool mapped) const {
    // The status text is the router's outcome as the preferences show it
    // (router-supplied parts already made plain); it holds no secret.
    char line[256];
    std::snprintf(line, sizeof line, "router %s: %s (UDP port %d%s)",
                  m_routerJob == RouterJob::kRenewal ? "renewal" : "search",
                  CameraStatusTable::GetRouterStatus().c_str(), m_mainSocket->GetLocalPort(),
                  mapped ? "" : ", not mapped");
    CameraLog::Write(mapped ? LOG_INFO : LOG_WARNING, m_cameraIndex, line);
}

// Makes as many random tries as the range has ports, then sweeps it in order. For 5000 to 5003
// that is four draws, which may repeat a port, followed by 5000, 5001, 5002 and 5003, so no port
// goes untried before it gives up. A range of 0 to 70000 is first narrowed to 1 to 65535, and one
// that is empty after narrowing returns false.
bool MacConnectionManager::BindPortFromRange(USocket& socket) {
    int start = AppSettings::kDefaultPortRangeStart;
    int end = AppSettings::kDefaultPortRangeEnd;
    if (AppSettings::GetPortRangeSet()) {
        start = AppSettings::GetPortRangeStart();
        end = AppSettings::GetPortRangeEnd();
    }
    // Ports outside 1..65535 would bind something else than asked.
    start = std::max(start, 1);
    end = std::min(end, 65535);
    if (end < start)
        return false;
    const int64_t span = int64_t{end} - start + 1;
    std::uniform_int_distribution<int64_t> pick(0, span - 1);
    for (int64_t i = 0; i < span; ++i) {
        if (socket.Bind(static_cast<int>(start + pick(m_portPicker)), false) == 0)
            return true;
    }
    for (int port = start; port <= end; ++port) {
        if (socket.Bind(port, false) == 0)
            return true;
    }
    return false;
}

int MacConnectionManager::Tick() {
    FanOutLiveAudio();
    PublishViewerCount();
    int active = ConnectionManager::Tick() > 0 ? 1 : 0;
    // The base tick did this turn's one wait; the reader only takes what came.
    if (m_mjpegReader && m_mjpegReader->Process(std::chrono::milliseconds(0)) > 0)
        active = 1;
    if (m_audioReader && m_audioReader->Process(std::chrono::milliseconds(0)) > 0)
        active = 1;
    if (TickPtz() > 0)
        active = 1;
    ForwardAlerts();
    PushSettingsChanges();
    TickRouter();
    WatchMainSocket();
    RenewRouterMapping();
    CheckScheduleWhenMinuteChanged();
    if (m_relayListener && m_relayListener->Tick() > 0)
        active = 1;
    AcceptLanViewers();
    // A relay's message read above may have asked for a picture.
    SendPreparedWork();
    SetNextWait(NextWait(active > 0));
    return active;
}

std::chrono::milliseconds MacConnectionManager::NextWait(bool active) {
    m_nextDeadline = TurnDeadline::Take();
    const std::optional<Clock::MonoTime>& deadline = m_nextDeadline;
    if (active)
        return std::chrono::milliseconds(0);
    if (&GetClock() != &Clock::System())
        return kManualClockWait;
    if (!deadline)
        return kMaxIdleWait;
    // Rounded up, so the wait does not end just before the rule is due; at
    // least 1 ms, so a rule that stays due cannot make the thread spin.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - GetClock().Monotonic());
    return std::clamp(left, std::chrono::milliseconds(1), kMaxIdleWait);
}

void MacConnectionManager::AddWaitDescriptors(PollSet& set) {
    set.Add(m_wakeup->Descriptor(), POLLIN);
    auto addReader = [&set](const HttpRequestSocket& socket) {
        const short events = socket.PollEvents();
        set.Add(events != 0 ? socket.Descriptor() : -1, events);
    };
    if (m_mjpegReader)
        addReader(m_mjpegReader->GetSocket());
    if (m_audioReader)
        addReader(m_audioReader->GetSocket());
    if (m_ptzRequest)
        addReader(m_ptzRequest->GetSocket());
    if (m_lanSocket)
        m_lanSocket->AddWaitDescriptors(set);
    if (m_relayListener)
        m_relayListener->AddWaitDescriptors(set);
    for (const SessionRecord& record : m_sessions) record.session->AddWaitDescriptors(set);
}

void MacConnectionManager::OnWaitEnded(const PollSet& set, PollSet::Slot first) {
    if (set.ReadyEvents(first) != 0)
        m_wakeup->Drain();
}

void MacConnectionManager::SendPreparedWork() {
    m_encoding.clear();
    bool firstPicture = false;
    for (SessionRecord& record : m_sessions) {
        auto* session = dynamic_cast<MacConnection*>(record.session.get());
        if (session != nullptr && !session->IsClosed() && session->HasPendingImage()) {
            m_encoding.push_back(session);
            firstPicture = firstPicture || session->PendingImageStartsEncoder();
        }
    }
    if (m_encoding.empty())
        return;
    // A viewer waiting for its first picture gets it without waiting for
    // the other viewers' encodes. Otherwise this thread encodes them in
    // turn: spread over cores, the same encodes cost a fifth more.
    if (firstPicture && m_encoding.size() > 1) {
        // Each task touches its own session's encoder only, and this
        // thread waits for them all, so the sessions stay this thread's.
        m_encodeTasks.clear();
        for (MacConnection* session : m_encoding)
            m_encodeTasks.emplace_back([session] { session->EncodePendingImage(); });
        m_parts.ImageEncoders().RunAll(m_encodeTasks);
    }
    for (MacConnection* session : m_encoding) session->SendEncodedImage();
}

// The batch is taken even when no session listens, and is then dropped. The sample rate is set
// once, from the first sample seen, and later batches do not change it; until then it is 0, and
// sessions are created with that value.
void MacConnectionManager::FanOutLiveAudio() {
    const std::vector<AudioSample> samples = CameraStatusTable::TakeLiveAudio(m_cameraIndex);
    if (samples.empty())
        return;
    // Sessions made from now on start their live-audio encoder at this rate.
    if (m_liveAudioSampleRate == 0)
        m_liveAudioSampleRate = samples.front().SampleRate();
    for (SessionRecord& record : m_sessions) {
        auto* session = dynamic_cast<MacConnection*>(record.session.get());
        if (session != nullptr && session->IsLiveAudioOn())
            session->QueueLiveAudio(samples);
    }
}

// Counts session records, so a viewer that is still connecting or has not logged in is included.
void MacConnectionManager::PublishViewerCount() {
    CameraStatusTable::SetViewerCount(m_cameraIndex, static_cast<int32_t>(m_sessions.size()));
}

// Moves at most one camera request along. A finished one is released and the next queued direction
// may start in the same turn; it returns 0 then, since the new request is first processed on the
// next turn. The direction is popped before the camera type and URL are checked, which is how an
// unsupported one gets dropped instead of blocking the queue.
int MacConnectionManager::TickPtz() {
    if (m_ptzRequest) {
        if (m_ptzRequest->IsValid())
            return m_ptzRequest->Process(std::chrono::milliseconds(0)) > 0 ? 1 : 0;
        m_ptzRequest.reset();
    }
    // One request under way per camera; at most one queued direction starts
    // per turn, and one the camera cannot take is dropped.
    if (m_ptzQueue.empty())
        return 0;
    const int direction = m_ptzQueue.front();
    m_ptzQueue.pop_front();
    const CameraSettings settings(m_cameraIndex);
    const std::string& url = settings.mjpegURL;
    if (settings.type != 1 || !(IsCgiMjpgUrl(url) || IsVideoCgiUrl(url) || IsVideoMjpgUrl(url) ||
                                IsNphMotionJpegUrl(url)))
        return 0;
    m_ptzRequest = std::make_unique<PTZSocket>(m_cameraIndex, GetClock());
    m_ptzRequest->Create(0, direction);
    m_ptzRequest->Connect(url);
    return 0;
}

void MacConnectionManager::StartMjpeg() {
    CameraSettings settings(m_cameraIndex);
    std::string url = settings.mjpegURL;
    if (url.find("http://") == std::string::npos && url.find("https://") == std::string::npos) {
        url = "http://" + url;
        settings.mjpegURL = url;
        settings.Save(m_cameraIndex, "MacConnectionManager::StartMjpeg()");
        CameraStatusTable::PostProbedUrlUpdated(m_cameraIndex);
    }
    m_mjpegReader = std::make_unique<MJPEGSocket>(m_cameraIndex, this, GetClock());
    m_mjpegReader->Create(0);
    m_mjpegReader->Connect(url);
}

void MacConnectionManager::StartAudio() {
    const CameraSettings settings(m_cameraIndex);
    const std::string& url = settings.mjpegURL;
    if (IsCgiMjpgUrl(url))
        LogMessage("Airlink url, starting audio", 4);
    else if (IsVideoMjpgUrl(url))
        LogMessage("ipCam url, starting audio", 4);
    else if (IsVideoCgiUrl(url))
        LogMessage("Foscam url, starting audio", 4);
    // The kind found here decides whether audio starts; the tests above only choose a log line. A
    // reader of the same kind is closed and reused, while another kind needs a new object because
    // the kind is given at construction.
    const std::optional<CameraAudioKind> kind = CameraAudioKindForUrl(url);
    if (!kind)
        return;
    if (m_audioReader && m_audioReader->GetKind() == *kind)
        m_audioReader->Close();
    else
        m_audioReader = std::make_unique<CameraAudioSocket>(m_cameraIndex, *kind, GetClock());
    m_audioReader->Create(0);
    m_audioReader->Connect(url);
}

// RTSP cameras get the command through the status table at once. For the rest it waits in the
// queue, and TickPtz later decides whether the camera can take it.
void MacConnectionManager::OnPtzCommand(int direction) {
    const CameraSettings settings(m_cameraIndex);
    if (settings.type == 1 && settings.mjpegType == 2) {
        CameraStatusTable::PostPTZ(m_cameraIndex, direction);
        return;
    }
    m_ptzQueue.push_back(direction);
}

void MacConnectionManager::ForwardAlerts() {
    if (CameraStatusTable::TakeMotionNotification(m_cameraIndex))
        m_server->SetMotionPending();
    if (CameraStatusTable::TakeSoundNotification(m_cameraIndex))
        m_server->SetSoundPending();
}

// Sessions that are not connected yet are passed over. The cast is needed because records hold the
// base type, which has no SendSourceInfo.
void MacConnectionManager::PushSettingsChanges() {
    if (!CameraStatusTable::TakeSettingsChanged(m_cameraIndex))
        return;
    for (SessionRecord& record : m_sessions) {
        if (!record.session->IsConnected())
            continue;
        if (auto* session = dynamic_cast<MacConnection*>(record.session.get()))
            session->SendSourceInfo();
    }
}

void MacConnectionManager::WatchMainSocket() {
    if (!AppSettings::GetSendServerKeepAlives())
        return;
    const Clock::MonoTime now = GetClock().Monotonic();
    if (!TurnDeadline::WholeSecondsReached(now, m_lastReceive, kSilentSocketSeconds + 1))
        return;
    LogMessage(
        "Haven't received data is way too long, maybe IP has changed, re-creating Mac socket", 4);
    m_lastReceive = now;
    const int oldPort = m_mainSocket->GetLocalPort();
    m_mainSocket->Close();
    m_server->ResetLocalHost();
    // The old port first, so viewers that know it keep reaching us.
    if (AppSettings::GetAutoConfigRouter()) {
        // A renewal under way gives way to the new search.
        m_router.reset();
        StartRouterSearch(oldPort != 0 ? std::optional<int>(oldPort) : std::nullopt);
        return;
    }
    if (oldPort == 0 || m_mainSocket->Bind(oldPort, false) != 0) {
        m_mainSocket->Close();
        CreateMainSocket(m_mainSocket.get(), SocketRole::kMain);
    }
    PublishLanSource();
}

void MacConnectionManager::RenewRouterMapping() {
    if (!m_routerMappingTime || m_routerJob != RouterJob::kNone)
        return;
    const Clock::MonoTime now = GetClock().Monotonic();
    if (!TurnDeadline::WholeSecondsReached(now, *m_routerMappingTime, kRouterRenewalSeconds + 1))
        return;
    m_routerMappingTime = now;
    m_router = MakeRouterWorker();
    m_routerJob = RouterJob::kRenewal;
    m_router->Ask(m_mainSocket->GetLocalPort());
}

void MacConnectionManager::CheckScheduleWhenMinuteChanged() {
    const Clock::WallTime wall = GetClock().Now();
    const std::tm now = LocalTimeOf(wall);
    if (now.tm_hour != m_scheduleSnapshot.tm_hour || now.tm_min != m_scheduleSnapshot.tm_min)
        CheckSchedule();
    // Local minutes begin where the wall clock's do.
    const auto nextMinute =
        std::chrono::floor<std::chrono::minutes>(wall) + std::chrono::minutes(1);
    TurnDeadline::Note(GetClock().Monotonic() + (nextMinute - wall));
}

// When several items fall in the same minute they are applied in list order, so the last one
// decides all four switches. The update is announced once after the loop, when the final values
// are saved.
void MacConnectionManager::CheckSchedule() {
    LogMessage("checking the schedule", 4);
    m_scheduleSnapshot = LocalTimeOf(GetClock().Now());
    const std::tm& local = m_scheduleSnapshot;
    CameraSettings settings(m_cameraIndex);
    bool applied = false;
    // Copied first: saving may drop items of the live list.
    const std::vector<ScheduleItem> items = settings.scheduleItems;
    for (const ScheduleItem& item : items) {
        if (!ScheduleItemApplies(item, local))
            continue;
        LogMessageFormat(4,
                         "camera index %u changing settings: Notify M/S: %u/%u; Record M/S: %u:%u",
                         static_cast<unsigned>(m_cameraIndex), item.notifyOnMotion,
                         item.notifyOnSound, item.recordOnMotion, item.recordOnSound);
        settings.notifyOnMotion = item.notifyOnMotion;
        settings.recordOnMotion = item.recordOnMotion;
        settings.notifyOnSound = item.notifyOnSound;
        settings.recordOnSound = item.recordOnSound;
        settings.Save(m_cameraIndex, "MacConnectionManager::CheckSchedule()");
        applied = true;
    }
    if (applied)
        CameraStatusBridge::PostDetectionSettingsUpdated(m_cameraIndex);
}

// LAN viewers come without a server, relays or a token, so their sessions have no relay to fall
// back on.
void MacConnectionManager::AcceptLanViewers() {
    for (const Host& viewer : CameraStatusTable::TakeLanViewers(m_cameraIndex))
        Accept(viewer, Host(), {}, ByteBuffer());
}

// Restarts the silence measured by WatchMainSocket for any datagram, whichever socket it came
// through and whatever the base class makes of it.
void MacConnectionManager::OnReceive(const uint8_t* data, int length, USocket* socket,
                                     NetAddress sender) {
    m_lastReceive = GetClock().Monotonic();
    ConnectionManager::OnReceive(data, length, socket, sender);
}

void MacConnectionManager::OnConnectResponse(const Host&, const std::vector<ProxyEntry>&,
                                             const ByteBuffer&) {}

// Compares both IPv4 addresses and then the private port. With a session on private port 5000, a
// request from 5000 returns that session, while one from 5001 closes it and returns null so that
// Accept makes a new one. The public port is not compared. Sessions already closed are skipped, or
// a resent request could be tied to a dead one.
ClientConnection* MacConnectionManager::FindRepeatedRequest(const Host& viewer) {
    for (SessionRecord& record : m_sessions) {
        ClientConnection& session = *record.session;
        const Host& remote = session.GetRemoteHost();
        if (session.IsClosed() ||
            remote.GetPublicAddress().GetIPv4() != viewer.GetPublicAddress().GetIPv4() ||
            remote.GetPrivateAddress().GetIPv4() != viewer.GetPrivateAddress().GetIPv4())
            continue;
        if (remote.GetPrivateAddress().GetPort() == viewer.GetPrivateAddress().GetPort())
            return &session;
        // The viewer came back from a new port: the old session goes, the
        // tick reaps it.
        session.Close();
        return nullptr;
    }
    return nullptr;
}

// Returns the main socket when the local type is 2, the viewer is internal or of unknown type, or
// the ports are fixed by a range or router mapping. Otherwise the viewer gets a socket of its own,
// and the server, if there is one, is told about it. pierceSocket is written only for local type
// 3, so the caller must set it to null beforehand.
USocket* MacConnectionManager::ChooseSocket(const Host& viewer, const Host& server,
                                            USocket** pierceSocket) {
    const int localType = m_localHost.GetNpatType();
    if (localType == 2 || viewer.IsInternal() || AppSettings::GetPortRangeSet() ||
        viewer.GetNpatType() == Host::kNpatUnknown || AppSettings::GetAutoConfigRouter())
        return m_mainSocket.get();
    USocket* socket = CreateMainSocket(nullptr, SocketRole::kOther);
    if (server.IsEmpty())
        return socket;
    if (localType == 1)
        m_server->SendServerPierceOK(server, viewer, socket->GetLocalPort(), m_mainSocket.get());
    if (localType == 3) {
        // The viewer's NAT changes ports: a second socket tells the server
        // which outside port this NAT gives next.
        *pierceSocket = CreateMainSocket(nullptr, SocketRole::kOther);
        m_server->SendServerPierceOK(server, viewer, 1, *pierceSocket);
    }
    return socket;
}

void MacConnectionManager::Accept(const Host& viewer, const Host& server,
                                  const std::vector<ProxyEntry>& relays, const ByteBuffer& token) {
    if (ClientConnection* existing = FindRepeatedRequest(viewer)) {
        LogMessageFormat(4,
                         "Don't need to accept this host (%s) since we already have a connection "
                         "to it ... this must just be a resent-request",
                         viewer.ToString().c_str());
        // The request may have been repeated because the first answer got lost, so for local type
        // 1 the answer is sent again with the port the existing session already uses. No second
        // session is made.
        if (m_localHost.GetNpatType() == 1 && !server.IsEmpty())
            m_server->SendServerPierceOK(server, viewer, existing->GetSocket()->GetLocalPort(),
                                         m_mainSocket.get());
        return;
    }
    USocket* pierceSocket = nullptr;
    USocket* socket = ChooseSocket(viewer, server, &pierceSocket);
    m_sessions.push_back(
        SessionRecord{m_parts.CreateSession(socket, *this, m_liveAudioSampleRate), pierceSocket});
    m_sessions.back().session->Accept(viewer, relays, token);
}

// Only reports in the log whether the viewer belongs to a session; no state changes.
void MacConnectionManager::OnZipperGapPort(const Host& viewer) {
    for (SessionRecord& record : m_sessions) {
        if (record.session->GetRemoteHost().Matches(viewer, false)) {
            LogMessage("FOUND IT!", 4);
            return;
        }
    }
    if (!m_sessions.empty())
        LogMessageFormat(4, "did not FOUND IT ... first connection is %s and connecter is %s",
                         m_sessions.front().session->GetRemoteHost().ToString().c_str(),
                         viewer.ToString().c_str());
}

USocket* MacConnectionManager::GetZipperSocket() {
    return nullptr;
}

// Null until a recorder is set, so callers must check. The pointer is borrowed from the recorder
// and must not be deleted.
EventRecorder* MacConnectionManager::GetEventRecorder() const {
    return m_eventRecorder != nullptr ? m_eventRecorder->Events() : nullptr;
}

}  // namespace vyra

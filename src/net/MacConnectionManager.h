// The connection manager of one camera: it builds the main UDP socket by the
// port rules (router mapping, configured range, random picks, any port), the
// rendezvous-server client, and for camera 0 the shared relay listener and
// LAN discovery socket; it decides which socket a new viewer gets and runs
// the camera's turn. Parts that other subsystems provide (router, sessions,
// relay listener, LAN socket) come from NetworkParts. The router's
// requests run on a RouterWorker whose results a later turn takes up.
//
// Created, ticked and destroyed on the camera's network thread only.
#pragma once

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "capture/MJPEGSocketOwner.h"
#include "net/ConnectionManager.h"
#include "net/ViewerLog.h"
#include "platform/Clock.h"

namespace vyra {

class CameraAudioSocket;
class CameraRecorder;
class MJPEGSocket;
class PTZSocket;
class EventRecorder;
class MacConnection;
class NetworkParts;
class RelayListener;
class RouterWorker;
class WakeupEvent;

class MacConnectionManager : public ConnectionManager, public MJPEGSocketOwner {
public:
    // Which socket CreateMainSocket binds: only the main socket asks the
    // router for a mapping.
    enum class SocketRole { kMain, kOther };

    static constexpr int kRouterPortFirst = 13000;
    static constexpr int kRouterPortLast = 13100;

    MacConnectionManager(int cameraIndex, NetworkParts& parts);
    ~MacConnectionManager() override;

    int Tick() override;
    // Stamps the last-receive time, then routes.
    void OnReceive(const uint8_t* data, int length, USocket* socket, NetAddress sender) override;
    void OnConnectResponse(const Host& source, const std::vector<ProxyEntry>& relays,
                           const ByteBuffer& key) override;
    void Accept(const Host& viewer, const Host& server, const std::vector<ProxyEntry>& relays,
                const ByteBuffer& token) override;
    void OnZipperGapPort(const Host& viewer) override;
    USocket* GetZipperSocket() override;

    // Binds socket (a new socket of this manager when null) by the port
    // rules and returns it.
    USocket* CreateMainSocket(USocket* socket, SocketRole role);

    // A viewer's pan/tilt request (1 up, 2 down, 3 left, 4 right): an RTSP
    // camera is told through "kPTZNotification", others queue it.
    void OnPtzCommand(int direction);
    // Applies the schedule items of the current local minute.
    void CheckSchedule();
    // Starts the MJPEG reader on the camera's URL ("http://" put in front
    // and stored when the URL names no scheme).
    void StartMjpeg();
    // The MJPEG reader delivers images: (re)starts the camera-audio reader
    // when the camera's URL is of a family that serves audio.
    void StartAudio() override;
    MJPEGSocket* GetMjpegReader() const { return m_mjpegReader.get(); }
    CameraAudioSocket* GetAudioReader() const { return m_audioReader.get(); }
    PTZSocket* GetPtzRequest() const { return m_ptzRequest.get(); }
    size_t GetPtzQueueLength() const { return m_ptzQueue.size(); }

    void SetEventRecorder(CameraRecorder* recorder) { m_eventRecorder = recorder; }
    // The recorder behind the viewers' event requests; null when none.
    EventRecorder* GetEventRecorder() const;

    int GetCameraIndex() const { return m_cameraIndex; }
    ViewerLog* GetViewerLog() override { return &m_viewerLog; }
    NetworkParts& GetParts() const { return m_parts; }
    RelayListener* GetRelayListener() const { return m_relayListener.get(); }
    bool HasLanSocket() const { return m_lanSocket != nullptr; }
    // When the main socket's port was last mapped by the router.
    std::optional<Clock::MonoTime> GetRouterMappingTime() const { return m_routerMappingTime; }
    // The main socket's router-mapped port search is under way (on the
    // router worker); the server client waits for its end to register.
    bool IsFindingMainPort() const { return m_routerJob == RouterJob::kSearch; }
    Clock::MonoTime GetLastReceive() const { return m_lastReceive; }
    int GetLiveAudioSampleRate() const { return m_liveAudioSampleRate; }
    // The earliest moment a rule checked in the last turn becomes due.
    std::optional<Clock::MonoTime> GetNextDeadline() const { return m_nextDeadline; }

protected:
    // The turn's wait also ends for the readers, camera 0's listeners, the
    // sessions' relays and the camera's wake-up event.
    void AddWaitDescriptors(PollSet& set) override;
    void OnWaitEnded(const PollSet& set, PollSet::Slot first) override;
    // Encodes the pictures sessions are waiting to send, all at once on the
    // image encoders when one is a viewer's first, then sends them in
    // session order.
    void SendPreparedWork() override;

private:
    enum class RouterJob { kNone, kSearch, kRenewal };

    // How long the next turn may wait: not at all after a busy turn;
    // otherwise until the earliest deadline noted in this turn. Tests that
    // drive a manual clock keep the short wait of a plain poll, so they
    // never wait on real time for a rule of their clock.
    std::chrono::milliseconds NextWait(bool active);
    std::unique_ptr<USocket> NewSocket();
    // The router-mapped port search of the main socket, run a port at a time
    // by the router worker: oldPort (when given) first, then 13000..13100.
    void StartRouterSearch(std::optional<int> oldPort);
    // Binds the next candidate port and asks the router for it; ends the
    // search when none is left.
    void AskNextRouterPort();
    // A worker whose answers wake this camera's turn.
    std::unique_ptr<RouterWorker> MakeRouterWorker();
    // Takes the router worker's result into the search or the renewal.
    void TickRouter();
    // Without a mapping the main socket takes a port by the range rule.
    void EndRouterSearch(bool mapped);
    // The outcome of a search or renewal, one line in the system log.
    void LogRouterResult(bool mapped) const;
    // The configured or default range, random picks first; false when no
    // port of it could be bound.
    bool BindPortFromRange(USocket& socket);
    // The session of a repeated request from viewer, or null; closes the
    // session of a viewer that came back from a new port.
    ClientConnection* FindRepeatedRequest(const Host& viewer);
    // The socket a new viewer's session uses; makes one when the NAT needs
    // it and tells server its port.
    USocket* ChooseSocket(const Host& viewer, const Host& server, USocket** pierceSocket);
    void CreateSharedListeners();
    // The periodic duties of a turn.
    void FanOutLiveAudio();
    void PublishViewerCount();
    int TickPtz();
    void ForwardAlerts();
    void PushSettingsChanges();
    void WatchMainSocket();
    void RenewRouterMapping();
    void CheckScheduleWhenMinuteChanged();
    void AcceptLanViewers();
    // Publishes the main socket's port to the LAN record.
    void PublishLanSource();

    NetworkParts& m_parts;
    int m_cameraIndex;
    // Outlives the sessions: CloseAll runs in the destructor's body.
    ViewerLog m_viewerLog{m_cameraIndex, GetClock()};
    std::unique_ptr<RelayListener> m_relayListener;
    Clock::MonoTime m_lastReceive;
    std::optional<Clock::MonoTime> m_routerMappingTime;
    CameraRecorder* m_eventRecorder = nullptr;
    int m_liveAudioSampleRate = 0;
    std::deque<int> m_ptzQueue;
    std::unique_ptr<MJPEGSocket> m_mjpegReader;
    std::unique_ptr<CameraAudioSocket> m_audioReader;
    std::unique_ptr<PTZSocket> m_ptzRequest;
    std::tm m_scheduleSnapshot{};
    int m_sortOrder = 0;
    std::minstd_rand m_portPicker;
    std::unique_ptr<WakeupEvent> m_wakeup;
    std::optional<Clock::MonoTime> m_nextDeadline;
    std::unique_ptr<RouterWorker> m_router;
    RouterJob m_routerJob = RouterJob::kNone;
    int m_nextRouterPort = kRouterPortFirst;
    std::optional<int> m_oldRouterPort;
    // The port asked for, and whether it was the old port of a re-bind
    // (whose refusal does not end the search).
    int m_askedRouterPort = 0;
    bool m_askedOldPort = false;
    // Kept between turns so sending pictures allocates nothing.
    std::vector<MacConnection*> m_encoding;
    std::vector<std::function<void()>> m_encodeTasks;
};

}  // namespace vyra

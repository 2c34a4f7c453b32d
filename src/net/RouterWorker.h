// Runs one camera's router requests on a thread of their own, so the
// network thread goes on serving viewers while the router answers (a UPnP
// discovery takes about a second, each NAT-PMP wait up to one more). One
// worker serves one port search or one renewal, of UDP ports (the main
// socket) or TCP ports (the relay listener): it makes its RouterMapper (and
// so its discovery) at the first request and keeps it for every further
// port of that search; the mapper goes with the worker.
//
// Ask, IsBusy and Take are for the network thread that owns the worker;
// the mapper is made, used and destroyed on the worker's thread only.
// Destruction waits for a request under way.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vyra {

class RouterMapper;

class RouterWorker {
public:
    // Called on the worker's thread; must be safe there.
    using MakeMapper = std::function<std::unique_ptr<RouterMapper>()>;
    enum class Protocol { kUdp, kTcp };

    // onAnswer (optional) runs on the worker's thread after each result is
    // ready for Take, so the owner's turn can wake for it; it must not block.
    explicit RouterWorker(MakeMapper makeMapper, std::function<void()> onAnswer = {},
                          Protocol protocol = Protocol::kUdp);
    ~RouterWorker();
    RouterWorker(const RouterWorker&) = delete;
    RouterWorker& operator=(const RouterWorker&) = delete;

    // Starts mapping port; ignored while a request is under way.
    void Ask(int port);
    bool IsBusy() const;
    // The finished request's result (a RouterMapper code), once; nullopt
    // while it runs or when nothing was asked.
    std::optional<int> Take();

private:
    void Run();

    MakeMapper m_makeMapper;
    std::function<void()> m_onAnswer;
    const Protocol m_protocol;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<int> m_port;  // asked, not yet taken up by the worker
    bool m_busy = false;
    std::optional<int> m_result;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace vyra

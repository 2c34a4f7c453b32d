#include "net/RouterWorker.h"

#include "net/RouterMapper.h"

namespace vyra {

RouterWorker::RouterWorker(MakeMapper makeMapper, std::function<void()> onAnswer, Protocol protocol)
    : m_makeMapper(std::move(makeMapper)),
      m_onAnswer(std::move(onAnswer)),
      m_protocol(protocol),
      m_thread([this] { Run(); }) {}

RouterWorker::~RouterWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void RouterWorker::Ask(int port) {
    {
        std::lock_guard lock(m_mutex);
        if (m_busy)
            return;
        m_busy = true;
        m_result.reset();
        m_port = port;
    }
    m_changed.notify_all();
}

bool RouterWorker::IsBusy() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

std::optional<int> RouterWorker::Take() {
    std::lock_guard lock(m_mutex);
    std::optional<int> result;
    result.swap(m_result);
    return result;
}

void RouterWorker::Run() {
    std::unique_ptr<RouterMapper> mapper;
    for (;;) {
        int port = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_port.has_value(); });
            if (m_stop)
                break;
            port = *m_port;
            m_port.reset();
        }
        if (!mapper)
            mapper = m_makeMapper();
        int result = RouterMapper::kNoRouter;
        if (mapper)
            result = m_protocol == Protocol::kTcp ? mapper->AddTCPPortRoute(port)
                                                  : mapper->AddUDPPortRoute(port);
        {
            std::lock_guard lock(m_mutex);
            m_result = result;
            m_busy = false;
        }
        if (m_onAnswer)
            m_onAnswer();
    }
    // The mapper (a device list) is released on this thread too.
    mapper.reset();
}

}  // namespace vyra

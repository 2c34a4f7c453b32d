// Turns SIGINT and SIGTERM into a call on a thread of its own, so nothing
// runs in a signal handler. The signals are read from a signalfd; that works
// only while every thread of the process has them blocked, so
// BlockTerminationSignals must run in main before any other thread starts
// (threads inherit the mask). The watcher is made and destroyed on one
// thread; the callback runs on the watcher's thread.
#pragma once

#include <functional>
#include <thread>

namespace vyra::test {

class SignalWatcher {
public:
    // Blocks SIGINT and SIGTERM for the calling thread and those it starts.
    static bool BlockTerminationSignals();

    // Starts watching; onSignal gets the number of every signal that arrives.
    explicit SignalWatcher(std::function<void(int signal)> onSignal);
    // Ends the watching thread and waits for it.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The descriptors were made and the thread runs.
    bool IsValid() const { return m_thread.joinable(); }

private:
    void Run();

    const std::function<void(int)> m_onSignal;
    int m_signalFd = -1;
    int m_wakeFd = -1;  // an eventfd the destructor writes to end Run
    std::thread m_thread;
};

}  // namespace vyra::test

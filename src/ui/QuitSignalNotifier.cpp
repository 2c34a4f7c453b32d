/*
 * Turns SIGTERM and SIGINT into quitRequested, emitted from the event loop. Qt must not be called
 * inside a signal handler, so OnSignal only writes to an eventfd, whose socket notifier then runs
 * OnReadable. The descriptor and the previous actions are global, so only one instance may exist
 * at a time.
 */
#include "ui/QuitSignalNotifier.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vyra {
namespace {

constexpr std::array<int, 2> kSignals = {SIGTERM, SIGINT};

std::atomic<int> g_fd{-1};
std::array<struct sigaction, kSignals.size()> g_previous{};

void OnSignal(int signal) {
    const int savedErrno = errno;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // Restoring the default action means a second signal of the same kind ends the process even if
    // the event loop is stuck.
    sigaction(signal, &fallback, nullptr);
    const int fd = g_fd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
    errno = savedErrno;
}

}  // namespace

QuitSignalNotifier::QuitSignalNotifier(QObject* parent) : QObject(parent) {
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0)
        return;
    // Published before the handlers are installed, so an early signal already finds the
    // descriptor.
    g_fd.store(m_fd);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalNotifier::OnReadable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t index = 0; index < kSignals.size(); ++index)
        sigaction(kSignals[index], &action, &g_previous[index]);
}

QuitSignalNotifier::~QuitSignalNotifier() {
    if (m_fd < 0)
        return;
    // Handlers go first and the descriptor is closed last, lest a signal write to a reused number.
    for (size_t index = 0; index < kSignals.size(); ++index)
        sigaction(kSignals[index], &g_previous[index], nullptr);
    g_fd.store(-1);
    delete m_notifier;
    close(m_fd);
}

void QuitSignalNotifier::OnReadable() {
    // Reading resets the eventfd counter, so signals that arrive before the read yield one
    // quitRequested.
    uint64_t count = 0;
    if (read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0)
        emit quitRequested();
}

}  // namespace vyra

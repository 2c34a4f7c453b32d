/*
 * Decides by a lock file whether this launch runs the application or passes its request to the
 * copy that does. Whoever gets the lock owns the socket path and answers requests there; a launch
 * that does not get it connects, sends one line and waits for one line back. The lock is held as
 * long as the object lives, so the object must live as long as the application.
 */
#include "ui/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace vyra {
namespace {

constexpr char kBaseName[] = "vyrasource";
constexpr QByteArrayView kReopen = "reopen\n";
constexpr QByteArrayView kAnswer = "ok\n";
// A first copy that holds the lock may still be starting; it gets this long
// to answer.
constexpr int kHandOverMs = 5000;
constexpr int kRetryMs = 100;
// A request line is short; a peer that sends more is not one of ours.
constexpr qint64 kMaxRequestBytes = 64;

QString FolderOrRuntime(const QString& folder) {
    if (!folder.isEmpty())
        return folder;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace

// The lock's path is built from m_folder, so m_folder has to stay declared before m_lock.
SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent),
      m_folder(FolderOrRuntime(folder)),
      m_lock(QDir(m_folder).filePath(QString(kBaseName) + ".lock")) {
    // Zero turns off expiry by age. With the default of 30 seconds a later launch could take the
    // lock from a copy that is still running.
    m_lock.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) Serve(socket);
    });
}

SingleInstance::~SingleInstance() {
    m_server.close();
}

QString SingleInstance::serverPath() const {
    return QDir(m_folder).filePath(QString(kBaseName) + ".socket");
}

SingleInstance::Role SingleInstance::claim() {
    QDir().mkpath(m_folder);
    // Only the lock's holder may remove the socket file; done without the lock, this would cut off
    // the running copy.
    if (m_lock.tryLock(0)) {
        // A socket left by a copy that died would refuse the listen.
        QLocalServer::removeServer(serverPath());
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        // A failed listen is only logged. This launch still runs as First, but later ones cannot
        // reach it and end as Failed.
        if (!m_server.listen(serverPath()))
            qWarning("vyrasource: cannot listen on %s: %s", qPrintable(serverPath()),
                     qPrintable(m_server.errorString()));
        return Role::First;
    }
    return HandOver() ? Role::HandedOver : Role::Failed;
}

// Retries only until a connection is made, with a new socket about every 100 ms. Once connected,
// the writing and the wait for the answer share what is left of the same deadline, and a wrong or
// absent answer is final.
bool SingleInstance::HandOver() {
    QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(kRetryMs)) {
            socket.write(kReopen.data(), kReopen.size());
            if (socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())) &&
                socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return socket.readLine(kMaxRequestBytes) == kAnswer.toByteArray();
            return false;
        }
        QThread::msleep(kRetryMs);
    }
    return false;
}

void SingleInstance::Serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // A line may arrive in pieces, so an incomplete one waits for the next readyRead, unless
        // more than 64 bytes came without a line end.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestBytes)
                socket->abort();
            return;
        }
        const QByteArray request = socket->readLine(kMaxRequestBytes);
        if (request != kReopen.toByteArray()) {
            socket->abort();
            return;
        }
        // The answer goes out before the signal, so the waiting launch is not held up by whatever
        // the signal's receivers do.
        socket->write(kAnswer.data(), kAnswer.size());
        socket->flush();
        socket->disconnectFromServer();
        emit reopenRequested();
    });
}

}  // namespace vyra

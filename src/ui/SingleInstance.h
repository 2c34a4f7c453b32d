// Keeps one copy of the application per user: the first launch holds a lock
// file and listens on a local socket in the user's runtime folder; a later
// launch finds the lock, asks the first through the socket to bring its
// window to the front, and is told to exit.
//
// Wire form (one line each way): the new launch sends "reopen\n", the running
// one answers "ok\n" once it has taken the request. Anything else is ignored.
//
// Threads: main thread only.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

namespace vyra {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        First,       // this launch runs the application
        HandedOver,  // the running copy took the reopen request
        Failed,      // another copy holds the lock but did not answer
    };

    // folder empty: the user's runtime folder ($XDG_RUNTIME_DIR).
    explicit SingleInstance(const QString& folder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    Role claim();
    QString serverPath() const;

signals:
    // A later launch asked for the window.
    void reopenRequested();

private:
    bool HandOver();
    void Serve(QLocalSocket* socket);

    QString m_folder;
    QLockFile m_lock;
    QLocalServer m_server;
};

}  // namespace vyra

#include "app/OneCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace OneCopy {

namespace {

constexpr int kAnswerMs = 2000;
constexpr qint64 kMaxAsk = 16;

// The runtime folder is the user's own (mode 0700); the name carries the home,
// so throwaway homes (the demo, tests) each have a copy of their own.
QString base(const QString &home)
{
    const QString runtime = runtimeFolder ? runtimeFolder() : defaultRuntimeFolder();
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(home).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(runtime).filePath(QStringLiteral("velto-") + QString::fromLatin1(key.left(16)));
}

void askForward(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAnswerMs))
        return;
    socket.write("show\n");
    socket.waitForBytesWritten(kAnswerMs);
    socket.disconnectFromServer();
}

} // namespace

QString defaultRuntimeFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString lockFile(const QString &home)
{
    return base(home) + QStringLiteral(".lock");
}

bool claim(const QString &home)
{
    const QString at = base(home);
    // Lives until the process ends; the lock goes with it (a lock left by a
    // copy that died is taken over, as the pid in it no longer runs).
    auto *lock = new QLockFile(lockFile(home));
    // A copy that has run for hours still holds its claim.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        const QLockFile::LockError error = lock->error();
        delete lock;
        // A lock that cannot be made at all (an unwritable runtime folder)
        // proves no other copy: this one runs.
        if (error != QLockFile::LockFailedError) {
            qWarning("Velto could not check for another copy of itself; going on.");
            return true;
        }
        askForward(at + QStringLiteral(".sock"));
        return false;
    }
    const QString name = at + QStringLiteral(".sock");
    QLocalServer::removeServer(name);
    auto *server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        // Without the socket a second launch still finds the lock and leaves;
        // it only cannot bring this window forward.
        qWarning("Velto could not listen for a second launch: %s", qPrintable(server->errorString()));
        return true;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                const QByteArray asked = socket->read(kMaxAsk);
                socket->disconnectFromServer();
                if (asked.startsWith("show") && onAnotherLaunch)
                    onAnotherLaunch();
            });
        }
    });
    return true;
}

} // namespace OneCopy

/*
 * Decides which process for a program path is the primary one. A lock file and a local socket
 * share one name, built from a hash of the executable's path in a per-user folder. The process
 * that gets the lock listens on the socket; one that does not sends its arguments there, joined by
 * newlines. The primary collects what each connection sends until the sender disconnects, then
 * splits it and passes it to OnMessage.
 */
#include "gui/interim/GUI.InterimInstance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace {

QString PrivateFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  QFileInfo info(QString::fromLocal8Bit(runtime));
  if (!runtime.isEmpty() && info.isDir() && info.ownerId() == getuid()) return info.absoluteFilePath();
  const QString own = QDir::tempPath() + QString("/palinx-%1").arg(getuid());
  QDir().mkpath(own);
  QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return own;
}

}  // namespace

TInterimInstance::TInterimInstance() = default;
TInterimInstance::~TInterimInstance() = default;

bool TInterimInstance::Claim(const QStringList& args) {
  // The canonical path resolves symbolic links, so a start through a link and one through the real
  // file get the same name.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  const QByteArray id = QCryptographicHash::hash(program.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  const QString folder = PrivateFolder();
  name_ = folder + "/palinxgui-" + QString::fromLatin1(id);
  lock_ = std::make_unique<QLockFile>(name_ + ".lock");
  // Zero turns off expiry by age. With Qt's default of 30 seconds, the lock of a long-running
  // primary could count as stale.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    QLocalSocket socket;
    // The primary takes its lock before it listens, so a start that comes in between has to try
    // again.
    for (int attempt = 0; attempt < 50; ++attempt) {
      socket.connectToServer(name_ + ".sock");
      if (socket.waitForConnected(200)) break;
    }
    if (socket.state() == QLocalSocket::ConnectedState) {
      socket.write(args.join(QChar('\n')).toUtf8());
      socket.flush();
      socket.waitForBytesWritten(2000);
      socket.disconnectFromServer();
    }
    return false;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a crashed primary would make listen fail. Removing it here cannot cut
  // off a running primary, because this process holds the lock.
  QLocalServer::removeServer(name_ + ".sock");
  server_->listen(name_ + ".sock");
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      // Both handlers share this buffer, as a message may arrive in several pieces and is whole
      // only at the disconnect.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(s, &QLocalSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
      QObject::connect(s, &QLocalSocket::disconnected, s, [this, s, buffer] {
        buffer->append(s->readAll());
        s->deleteLater();
        if (OnMessage) OnMessage(QString::fromUtf8(*buffer).split(QChar('\n')));
      });
    }
  });
  return true;
}

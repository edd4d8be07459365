#include "gui/platform/AppInstance.h"

// The lock, the listener and the install markers of Linux; AppInstance.Win32.cpp has those of
// Windows. The id, the wire encoding, restart mode and the start-up logic serve both.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#ifndef _WIN32
#include <QLocalServer>
#include <QLocalSocket>
#endif
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <future>

#include "engine/app/App.Settings.h"

namespace {

TAppInstance* Current = nullptr;

}  // namespace

#ifndef _WIN32
namespace {

constexpr qint64 kMaxMessage = 16 * 1024 * 1024;
constexpr int kReadTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 5000;

// A folder of this user only: a real folder (not a link), owned by us, mode 0700.
bool IsPrivateFolder(const std::string& path) {
  struct stat s {};
  if (lstat(path.c_str(), &s) != 0) return false;
  return S_ISDIR(s.st_mode) && s.st_uid == geteuid() && (s.st_mode & 0777) == 0700;
}

uid_t PeerUid(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

}  // namespace

// Serves the socket on a thread of its own, so that a hand-over never waits for the main
// thread; each finished message is posted to the main thread.
class TListenerThread : public QThread {
 public:
  TListenerThread(TAppInstance* owner, QString path) : owner_(owner), path_(std::move(path)) {}
  std::future<bool> Listening() { return listening_.get_future(); }

 protected:
  void run() override {
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path_);  // left behind by a process that was killed
    if (!server.listen(path_)) {
      listening_.set_value(false);
      return;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
      while (QLocalSocket* socket = server.nextPendingConnection()) Serve(socket);
    });
    listening_.set_value(true);
    exec();
    server.close();
  }

 private:
  void Serve(QLocalSocket* socket) {
    if (PeerUid(socket->socketDescriptor()) != geteuid()) {
      ++owner_->refused_;
      socket->abort();
      socket->deleteLater();
      return;
    }
    auto buffer = std::make_shared<QByteArray>();
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, buffer] {
      buffer->clear();
      socket->abort();
    });
    timer->start(kReadTimeoutMs);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessage) {
        buffer->clear();
        socket->abort();
      }
    });
    auto finish = [this, socket, buffer] {
      if (socket->property("finished").toBool()) return;
      socket->setProperty("finished", true);
      buffer->append(socket->readAll());
      if (!buffer->isEmpty() && buffer->size() <= kMaxMessage) {
        const QStringList list = DecodeArgList(*buffer);
        TAppInstance* owner = owner_;
        QMetaObject::invokeMethod(
            owner, [owner, list] { owner->DoMessage(list); }, Qt::QueuedConnection);
      }
      buffer->clear();
      socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
    // A sender that wrote and closed before the connection was taken up.
    if (socket->state() == QLocalSocket::UnconnectedState) finish();
  }

  TAppInstance* owner_;
  QString path_;
  std::promise<bool> listening_;
};

#endif  // _WIN32

std::string InstanceId(const std::string& programPath) {
  return QCryptographicHash::hash(QByteArray::fromStdString(programPath), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

#ifndef _WIN32
std::string RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/' && IsPrivateFolder(xdg)) return xdg;
  const std::string own = "/tmp/palinor-" + std::to_string(geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(own) ? own : std::string();
}
#endif

QByteArray EncodeArgList(const QStringList& list) {
  QByteArray bytes;
  for (const QString& s : list) bytes += s.toUtf8() + "\r\n";
  return bytes;
}

QStringList DecodeArgList(const QByteArray& bytes) {
  QStringList list;
  const QString text = QString::fromUtf8(bytes);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    list << text.mid(start, end - start);
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return list;
}

bool HasRestartSwitch(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "-restart") return true;
#ifdef _WIN32
    // Windows switches may begin with "/" as well; on Linux "/restart" is a path.
    if (arguments[i] == "/restart") return true;
#endif
  }
  return false;
}

QStringList WithAbsolutePaths(const QStringList& arguments) {
  QStringList out = arguments;
  for (qsizetype i = 1; i < out.size(); ++i) {
    if (out[i].isEmpty() || out[i].startsWith('-') || QDir::isAbsolutePath(out[i])) continue;
    out[i] = QDir::cleanPath(QDir::current().absoluteFilePath(out[i]));
  }
  return out;
}

#ifndef _WIN32
TAppInstance::TAppInstance(const std::string& id, const std::string& folder) : id_(id), folder_(folder) {}

TAppInstance::~TAppInstance() {
  StopLockThread();
  StopListening();
  if (lockFd_ >= 0) close(lockFd_);
}

std::string TAppInstance::SocketPath() const { return folder_ + "/palinor-" + id_ + ".sock"; }
std::string TAppInstance::LockPath() const { return folder_ + "/palinor-" + id_ + ".lock"; }

bool TAppInstance::TryListen() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  if (listening_) return true;
  if (folder_.empty()) return false;
  if (lockFd_ < 0) {
    lockFd_ = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
  auto listener = std::make_unique<TListenerThread>(this, QString::fromStdString(SocketPath()));
  std::future<bool> ok = listener->Listening();
  listener->start();
  if (!ok.get()) {
    listener->wait();
    flock(lockFd_, LOCK_UN);
    return false;
  }
  listener_ = std::move(listener);
  listeningSince_ = QDateTime::currentMSecsSinceEpoch();
  listening_ = true;
  isPrimary_ = true;
  return true;
}

bool TAppInstance::SendToPrimary(const QStringList& list) {
  if (folder_.empty()) return false;
  const QByteArray bytes = EncodeArgList(list);
  QDeadlineTimer deadline(kSendTimeoutMs);
  QLocalSocket socket;
  // The primary may hold the lock a moment before it listens: try again until the deadline.
  for (;;) {
    socket.connectToServer(QString::fromStdString(SocketPath()), QIODevice::WriteOnly);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  if (bytes.isEmpty()) return true;
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 n = socket.write(bytes.constData() + written, bytes.size() - written);
    if (n < 0) return false;
    written += n;
    while (socket.bytesToWrite() > 0) {
      if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) return false;
    }
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return true;
}
#endif  // _WIN32

void TAppInstance::EnterRestartMode() {
  isPrimary_ = true;
  stopLockThread_ = false;
  lockThread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stopLockThread_) {
      lock.unlock();
      const bool got = TryListen();
      lock.lock();
      if (got) return;
      stopCond_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopLockThread_; });
    }
  });
}

void TAppInstance::StopLockThread() {
  if (!lockThread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(stopMutex_);
    stopLockThread_ = true;
  }
  stopCond_.notify_all();
  lockThread_.join();
}

#ifndef _WIN32
void TAppInstance::StopListening() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  if (!listener_) return;
  listener_->quit();
  listener_->wait();
  listener_.reset();
  listening_ = false;
  if (lockFd_ >= 0) flock(lockFd_, LOCK_UN);
}

#endif

void TAppInstance::BringToFront() {
  QWidget* main = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() || w->isMinimized()) {
      main = w;
      break;
    }
  }
  if (!main) return;
  if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
  main->show();
  main->raise();
  main->activateWindow();
}

void TAppInstance::DoMessage(const QStringList& list) {
  if (OnMessage) OnMessage(this, list);
}

void StartSingleInstance(const QStringList& arguments) {
  const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString();
  const std::string folder = RuntimeFolder();
  Current = new TAppInstance(InstanceId(program), folder);
  if (HasRestartSwitch(arguments)) {
    Current->EnterRestartMode();
    return;
  }
  if (Current->TryListen()) return;
  if (folder.empty()) {
    // No safe place for a lock: better a second window than a program that never starts.
    Current->EnterRestartMode();
    return;
  }
  Current->SendToPrimary(WithAbsolutePaths(arguments));
}

TAppInstance* CurrentAppInstance() { return Current; }

void EndSingleInstance() {
  delete Current;
  Current = nullptr;
}

#ifndef _WIN32

namespace {

// Opens a marker for a shared lock without following links or blocking on a FIFO.
int OpenMarker(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  const int rfd = fd >= 0 ? fd : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (rfd < 0) return -1;
  struct stat s {};
  if (fstat(rfd, &s) != 0 || !S_ISREG(s.st_mode) || flock(rfd, LOCK_SH | LOCK_NB) != 0) {
    close(rfd);
    return -1;
  }
  return rfd;
}

}  // namespace

TInstallMarkers::TInstallMarkers() {
  if (Portable) return;
  const std::string user = UserMarkerPath();
  if (!user.empty()) userFd_ = OpenMarker(user);
  globalFd_ = OpenMarker(GlobalMarkerPath());
}

TInstallMarkers::~TInstallMarkers() {
  if (userFd_ >= 0) close(userFd_);
  if (globalFd_ >= 0) close(globalFd_);
}

std::string TInstallMarkers::UserMarkerPath() {
  const std::string folder = RuntimeFolder();
  return folder.empty() ? std::string() : folder + "/Palinor.lock";
}

std::string TInstallMarkers::GlobalMarkerPath() { return "/tmp/Palinor.lock"; }

bool IsProductRunning(const std::string& markerPath) {
  const int fd = open(markerPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool running = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return running;
}
#endif  // _WIN32

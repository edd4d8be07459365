#include "gui/platform/AppInstance.h"

// The lock, the listener and the install markers of Linux; AppInstance.Win32Extra.cpp has those of
// Windows. The id, the wire encoding, restart mode and the start-up logic serve both.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#ifndef _WIN32
#include <QLocalServer>
#include <QLocalSocket>
#endif
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "engine/app/App.Settings.h"

namespace {

TAppInstance* Current = nullptr;

constexpr int kRetryMs = 50;
// How long a start refused by a quitting primary tries the lock before it asks the primary again.
constexpr int kQuittingPollMs = 500;

#ifndef _WIN32
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
#endif

}  // namespace

#ifndef _WIN32
namespace {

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

// After the old primary's end was seen, the lock is tried this often until the next retry: a
// primary ending normally closes its connections a moment before it lets the lock go.
constexpr int kQuickRetryMs = 2;

// A connection to the running primary's socket, kept open and never written to: the kernel
// closes it the moment that process ends, however it ends, which wakes the restart-mode retry
// at once instead of up to 50 ms later. -1 when there is no such socket.
int WatchPrimary(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Serves the socket on a thread of its own, so that a hand-over never waits for the main
// thread; each finished message is posted to the main thread, which answers whether its window
// took it, and the answer goes back to the sender.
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
    // The answers of the main thread are looked for while some are awaited; a primary that
    // begins to quit refuses at once the lists its main thread has not taken.
    QTimer answers;
    answers.setInterval(HandOverWire::kAnswerPollMs);
    QObject::connect(&answers, &QTimer::timeout, &server, [this, &answers] {
      SendAnswers();
      if (awaited_.empty()) answers.stop();
    });
    answers_ = &answers;
    listening_.set_value(true);
    exec();
    answers_ = nullptr;
    // The senders still waiting hear nothing more: the connections close with the server, which
    // they take for a refusal.
    awaited_.clear();
    server.close();
  }

 private:
  // A list handed to the main thread: 0 while it has not answered, else the answer.
  struct TAwaited {
    QPointer<QLocalSocket> Socket;
    std::shared_ptr<std::atomic<char>> Answer;
  };

  static void Reply(QLocalSocket* socket, char answer) {
    socket->write(&answer, 1);
    socket->flush();
    socket->disconnectFromServer();
  }

  void SendAnswers() {
    const bool quitting = owner_->IsQuitting();
    for (auto it = awaited_.begin(); it != awaited_.end();) {
      const char answer = *it->Answer != 0 ? it->Answer->load() : quitting ? HandOverWire::kNak : 0;
      if (answer == 0 && it->Socket) {
        ++it;
        continue;
      }
      if (it->Socket) Reply(it->Socket, answer);
      it = awaited_.erase(it);
    }
  }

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
    timer->start(HandOverWire::kReadTimeoutMs);
    // The list ends at its NUL (the sender then waits for the answer), or where the sender closed.
    auto finish = [this, socket, buffer, timer] {
      if (socket->property("finished").toBool()) return;
      socket->setProperty("finished", true);
      timer->stop();
      const qsizetype end = buffer->indexOf('\0');
      const QByteArray message = end >= 0 ? buffer->left(end) : *buffer;
      buffer->clear();
      if (message.isEmpty() || message.size() > HandOverWire::kMaxMessage) {
        socket->disconnectFromServer();
        return;
      }
      if (owner_->IsQuitting()) {
        Reply(socket, HandOverWire::kNak);
        return;
      }
      const QStringList list = DecodeArgList(message);
      auto answer = std::make_shared<std::atomic<char>>(0);
      awaited_.push_back({socket, answer});
      if (answers_) answers_->start();
      TAppInstance* owner = owner_;
      QMetaObject::invokeMethod(
          owner, [owner, list, answer] { *answer = owner->DoMessage(list) ? HandOverWire::kAck : HandOverWire::kNak; },
          Qt::QueuedConnection);
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, finish] {
      if (socket->property("finished").toBool()) return;
      buffer->append(socket->readAll());
      if (buffer->size() > HandOverWire::kMaxMessage + 1) {
        buffer->clear();
        socket->abort();
        return;
      }
      if (buffer->contains('\0')) finish();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer, finish] {
      if (!socket->property("finished").toBool()) buffer->append(socket->readAll());
      finish();
      socket->deleteLater();
    });
    // A sender that wrote and closed before the connection was taken up.
    if (socket->state() == QLocalSocket::UnconnectedState) {
      buffer->append(socket->readAll());
      finish();
      socket->deleteLater();
    } else if (socket->bytesAvailable() > 0) {
      emit socket->readyRead();
    }
  }

  TAppInstance* owner_;
  QString path_;
  std::promise<bool> listening_;
  std::vector<TAwaited> awaited_;  // the listener's thread only
  QTimer* answers_ = nullptr;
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
  listeningSinceUs_ = NowUs();
  listening_ = true;
  isPrimary_ = true;
  return true;
}

bool TAppInstance::LockFree() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  if (listening_ || folder_.empty()) return false;
  if (lockFd_ < 0) {
    lockFd_ = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
  flock(lockFd_, LOCK_UN);
  return true;
}

THandOver TAppInstance::SendToPrimary(const QStringList& list) {
  if (folder_.empty()) return THandOver::Unreached;
  const QByteArray bytes = EncodeArgList(list) + '\0';
  QDeadlineTimer deadline(HandOverWire::kSendTimeoutMs);
  QLocalSocket socket;
  // The primary may hold the lock a moment before it listens: try again until the deadline, or
  // until no process holds the lock (the primary ended meanwhile).
  for (;;) {
    socket.connectToServer(QString::fromStdString(SocketPath()), QIODevice::ReadWrite);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
    if (deadline.hasExpired() || LockFree()) return THandOver::Unreached;
    QThread::msleep(50);
  }
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 n = socket.write(bytes.constData() + written, bytes.size() - written);
    if (n < 0) return THandOver::Refused;
    written += n;
    while (socket.bytesToWrite() > 0) {
      if (socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) continue;
      // Closed before the list was read whole: no window took it.
      if (socket.state() != QLocalSocket::ConnectedState) return THandOver::Refused;
      return THandOver::Unreached;
    }
  }
  // The answer: a primary whose main thread is busy longer than this will take the list later.
  QDeadlineTimer answerDeadline(HandOverWire::kSendTimeoutMs);
  while (socket.bytesAvailable() < 1) {
    if (socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, answerDeadline.remainingTime())))) continue;
    if (socket.bytesAvailable() > 0) break;
    if (socket.state() != QLocalSocket::ConnectedState) return THandOver::Refused;
    if (answerDeadline.hasExpired()) return THandOver::Taken;
  }
  char answer = 0;
  socket.read(&answer, 1);
  socket.disconnectFromServer();
  return answer == HandOverWire::kAck ? THandOver::Taken : THandOver::Refused;
}
#endif  // _WIN32

void TAppInstance::EnterRestartMode() {
  isPrimary_ = true;
  stopLockThread_ = false;
  lockThread_ = std::thread([this] { AcquireLockLoop(); });
}

#ifndef _WIN32
// Tries the lock every 50 ms until it is had or the thread is told to stop; between tries it
// waits on a connection to the old primary, so that the old one's end is seen at once.
void TAppInstance::AcquireLockLoop() {
  int watch = -1;
  const auto stopping = [this] {
    std::lock_guard<std::mutex> guard(stopMutex_);
    return stopLockThread_;
  };
  while (!stopping()) {
    if (TryListen()) break;
    if (watch < 0) watch = WatchPrimary(SocketPath());
    if (watch < 0) {
      std::unique_lock<std::mutex> lock(stopMutex_);
      stopCond_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return stopLockThread_; });
      continue;
    }
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, kRetryMs) <= 0) continue;
    // The old primary ended (or dropped us): try often until the next regular retry.
    close(watch);
    watch = -1;
    for (int waited = 0; waited < kRetryMs && !stopping(); waited += kQuickRetryMs) {
      if (TryListen()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kQuickRetryMs));
    }
  }
  if (watch >= 0) close(watch);
}
#else
// Tries the pipe every 50 ms until it is had or the thread is told to stop.
void TAppInstance::AcquireLockLoop() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopLockThread_) {
    lock.unlock();
    const bool got = TryListen();
    lock.lock();
    if (got) return;
    stopCond_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return stopLockThread_; });
  }
}
#endif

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

bool TAppInstance::DoMessage(const QStringList& list) {
  if (quitting_) return false;
  if (OnMessage) OnMessage(this, list);
  return true;
}

void StartSingleInstance(const QStringList& arguments) {
  const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString();
  const std::string folder = RuntimeFolder();
  Current = new TAppInstance(InstanceId(program), folder);
  if (HasRestartSwitch(arguments)) {
    Current->EnterRestartMode();
    return;
  }
  // The lists of this process are refused once the program begins to quit, whatever ends it.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, Current,
                   [] { Current->BeginQuitting(); });
  if (Current->TryListen()) return;
  if (folder.empty()) {
    // No safe place for a lock: better a second window than a program that never starts.
    Current->EnterRestartMode();
    return;
  }
  const QStringList list = WithAbsolutePaths(arguments);
  QDeadlineTimer patience(kQuittingWaitMs);
  for (;;) {
    const THandOver sent = Current->SendToPrimary(list);
    if (sent == THandOver::Taken) return;
    // A primary that holds the lock and does not answer: this start ends without a window.
    if (sent == THandOver::Unreached && !Current->LockFree()) return;
    // The primary quits (or ended): this start opens its own window once it is gone, or once
    // another start has taken its place hands its list to that one.
    for (int waited = 0; waited < kQuittingPollMs; waited += kRetryMs) {
      if (Current->TryListen()) return;
      QThread::msleep(kRetryMs);
    }
    if (patience.hasExpired()) {
      Current->EnterRestartMode();
      return;
    }
  }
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

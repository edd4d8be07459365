// The single instance on Windows: the named pipe is the lock and the channel, and two named
// mutexes mark a running installed copy. The id, the encoding, restart mode and the start-up
// logic are shared with Linux (AppInstance.cpp).
#include "gui/platform/AppInstance.h"

#include <windows.h>

#include <QDeadlineTimer>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/app/App.Settings.h"

namespace {

constexpr DWORD kPipeBuffer = 65536;
constexpr size_t kMaxMessage = 16 * 1024 * 1024;
constexpr int kReadTimeoutMs = 10000;
constexpr DWORD kSendTimeoutMs = 5000;

std::wstring WideName(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }

// Closes a handle when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE h = nullptr) : h_(h) {}
  ~THandle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Waits for an overlapped operation on the pipe, or for the stop event, or for the time-out.
// True when the operation completed with success; bytes gets its count. A cancelled operation
// is waited for, so that the record it writes to outlives it.
enum class TWait { Done, Failed, Stopped };
TWait AwaitIo(HANDLE pipe, HANDLE stop, OVERLAPPED& ov, DWORD timeoutMs, DWORD& bytes) {
  HANDLE handles[2] = {stop, ov.hEvent};
  const DWORD w = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
  if (w == WAIT_OBJECT_0 + 1) return GetOverlappedResult(pipe, &ov, &bytes, FALSE) ? TWait::Done : TWait::Failed;
  CancelIo(pipe);
  GetOverlappedResult(pipe, &ov, &bytes, TRUE);
  return w == WAIT_OBJECT_0 ? TWait::Stopped : TWait::Failed;
}

// The tests' hold on a new listener: when PNX_TEST_HOLD_LISTENER names an event, the listener waits
// for it to be set before it first waits for a client, so that a test can connect and close a
// client first, as one that comes at once after the pipe is made may. False when told to stop.
bool HeldForTest(HANDLE stop) {
  const QString name = qEnvironmentVariable("PNX_TEST_HOLD_LISTENER");
  if (name.isEmpty()) return true;
  const THandle event(OpenEventW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16())));
  if (!event.ok()) return true;
  HANDLE handles[2] = {stop, event.get()};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0;
}

}  // namespace

// Serves the pipe on a thread of its own: one client at a time, read until the client closes its
// end, then disconnected; each message is posted to the main thread. The stop event wakes it
// from any wait.
class TListenerThread {
 public:
  TListenerThread(TAppInstance* owner, HANDLE pipe, HANDLE stop) : owner_(owner), pipe_(pipe), stop_(stop) {}
  ~TListenerThread() { Join(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    if (!HeldForTest(stop_)) return;
    for (;;) {
      THandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!event.ok()) return;
      OVERLAPPED ov{};
      ov.hEvent = event.get();
      bool connected = ConnectNamedPipe(pipe_, &ov) != 0;
      if (!connected) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (error == ERROR_NO_DATA) {
          // A client connected and closed its end before this wait began (the pipe is open to
          // clients from its creation on): nothing to read; the instance is freed for the next.
          DisconnectNamedPipe(pipe_);
          continue;
        } else if (error == ERROR_IO_PENDING) {
          DWORD unused = 0;
          const TWait w = AwaitIo(pipe_, stop_, ov, INFINITE, unused);
          if (w == TWait::Stopped) return;
          connected = w == TWait::Done;
        } else {
          return;  // the pipe is unusable; the process stays primary without hand-overs
        }
      }
      if (connected && !ReadMessage(event.get())) return;
      FlushFileBuffers(pipe_);
      DisconnectNamedPipe(pipe_);
    }
  }

  // Reads what the client writes until it closes its end; false when told to stop.
  bool ReadMessage(HANDLE event) {
    std::vector<char> message;
    std::vector<char> chunk(kPipeBuffer);
    QDeadlineTimer deadline(kReadTimeoutMs);
    for (;;) {
      ResetEvent(event);
      OVERLAPPED ov{};
      ov.hEvent = event;
      DWORD got = 0;
      bool ok = ReadFile(pipe_, chunk.data(), kPipeBuffer, &got, &ov) != 0;
      if (!ok && GetLastError() == ERROR_IO_PENDING) {
        const TWait w =
            AwaitIo(pipe_, stop_, ov, static_cast<DWORD>(std::max<qint64>(1, deadline.remainingTime())), got);
        if (w == TWait::Stopped) return false;
        ok = w == TWait::Done;
        if (!ok && deadline.hasExpired()) return true;  // a client that never closes is dropped
      }
      if (!ok) break;  // ERROR_BROKEN_PIPE: the client has closed its end
      message.insert(message.end(), chunk.data(), chunk.data() + got);
      if (message.size() > kMaxMessage) return true;
    }
    if (!message.empty()) {
      const QStringList list = DecodeArgList(QByteArray(message.data(), static_cast<qsizetype>(message.size())));
      TAppInstance* owner = owner_;
      QMetaObject::invokeMethod(
          owner, [owner, list] { owner->DoMessage(list); }, Qt::QueuedConnection);
    }
    return true;
  }

  TAppInstance* owner_;
  HANDLE pipe_;
  HANDLE stop_;
  std::thread thread_;
};

std::string RuntimeFolder() { return "\\\\.\\pipe"; }

TAppInstance::TAppInstance(const std::string& id, const std::string& folder) : id_(id), folder_(folder) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot get the session id");
  }
  pipeName_ = "\\\\.\\pipe\\AppInstance-" + std::to_string(session) + "-" + id_;
}

TAppInstance::~TAppInstance() {
  StopLockThread();
  StopListening();
}

bool TAppInstance::TryListen() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  if (listening_) return true;
  // One instance only, and the first: whoever made the pipe holds the lock.
  HANDLE pipe = CreateNamedPipeW(WideName(pipeName_).c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 kPipeBuffer, kPipeBuffer, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    CloseHandle(pipe);
    return false;
  }
  pipe_ = pipe;
  stopEvent_ = stop;
  listener_ = std::make_unique<TListenerThread>(this, pipe, stop);
  listener_->Start();
  listeningSinceUs_ =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  listening_ = true;
  isPrimary_ = true;
  return true;
}

// The pipe is the lock: whether another process holds it is not told apart from a pipe that
// cannot be made, so a start that reached no primary never takes the lock for free here.
bool TAppInstance::LockFree() { return false; }

// The pipe carries no answer: a list written whole counts as taken.
THandOver TAppInstance::SendToPrimary(const QStringList& list) {
  const std::wstring name = WideName(pipeName_);
  QDeadlineTimer deadline(kSendTimeoutMs);
  HANDLE h = INVALID_HANDLE_VALUE;
  // The pipe is busy while the primary serves another start: wait for it until the deadline.
  for (;;) {
    const DWORD left = static_cast<DWORD>(std::max<qint64>(1, deadline.remainingTime()));
    if (!WaitNamedPipeW(name.c_str(), left)) {
      const DWORD error = GetLastError();  // none when no primary exists: no pipe to wait for
      if (error != ERROR_SEM_TIMEOUT || deadline.hasExpired()) return THandOver::Unreached;
      continue;
    }
    AllowSetForegroundWindow(ASFW_ANY);
    h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();  // busy: another start took the connection first
    if (error != ERROR_PIPE_BUSY || deadline.hasExpired()) return THandOver::Unreached;
  }
  const THandle pipe(h);
  const QByteArray bytes = EncodeArgList(list);
  qsizetype written = 0;
  while (written < bytes.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - written, kPipeBuffer));
    if (!WriteFile(pipe.get(), bytes.constData() + written, want, &n, nullptr) || n == 0) return THandOver::Unreached;
    written += n;
  }
  return THandOver::Taken;
}

void TAppInstance::StopListening() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  if (!listener_) return;
  SetEvent(static_cast<HANDLE>(stopEvent_));
  listener_->Join();
  listener_.reset();
  CloseHandle(static_cast<HANDLE>(stopEvent_));
  CloseHandle(static_cast<HANDLE>(pipe_));
  stopEvent_ = pipe_ = nullptr;
  listening_ = false;
}

namespace {

// A named mutex anybody may open (a NULL DACL), not owned, not inherited; null on failure.
void* OpenMarkerMutex(const std::string& name) {
  SECURITY_DESCRIPTOR sd{};
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = &sd;
  sa.bInheritHandle = FALSE;
  return CreateMutexW(&sa, FALSE, WideName(name).c_str());
}

}  // namespace

TInstallMarkers::TInstallMarkers() {
  if (Portable) return;
  userMutex_ = OpenMarkerMutex(UserMarkerPath());
  globalMutex_ = OpenMarkerMutex(GlobalMarkerPath());
}

TInstallMarkers::~TInstallMarkers() {
  if (userMutex_) CloseHandle(static_cast<HANDLE>(userMutex_));
  if (globalMutex_) CloseHandle(static_cast<HANDLE>(globalMutex_));
}

std::string TInstallMarkers::UserMarkerPath() { return "Palinor"; }

std::string TInstallMarkers::GlobalMarkerPath() { return "Global\\Palinor"; }

bool IsProductRunning(const std::string& markerPath) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, WideName(markerPath).c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

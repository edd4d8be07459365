// The single instance on Windows: the named pipe is the lock and the channel, and two named
// mutexes mark a running installed copy. The id, the encoding, restart mode and the start-up
// logic are shared with Linux (AppInstance.cpp).
#include "gui/platform/AppInstance.h"

#include <windows.h>

#include <QDeadlineTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/app/App.Settings.h"

namespace {

constexpr DWORD kPipeBuffer = 65536;

std::wstring WideName(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }

DWORD Remaining(const QDeadlineTimer& deadline) {
  return static_cast<DWORD>(std::max<qint64>(1, deadline.remainingTime()));
}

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

// The pipe, made only when no process holds it: one instance, the first, both ways (the list in,
// the answer out), local clients only.
HANDLE MakePipe(const std::string& name) {
  return CreateNamedPipeW(WideName(name).c_str(),
                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
                          kPipeBuffer, 0, nullptr);
}

// Waits for an overlapped operation on a handle, for the stop event (when there is one) or for the
// time-out; bytes gets its count. A cancelled operation is waited for, so that the record it
// writes to outlives it; one that completed as it timed out counts as done.
enum class TIo { Done, Failed, TimedOut, Stopped };
TIo AwaitIo(HANDLE file, HANDLE stop, OVERLAPPED& ov, DWORD timeoutMs, DWORD& bytes) {
  HANDLE handles[2] = {ov.hEvent, stop};
  const DWORD w = WaitForMultipleObjects(stop ? 2 : 1, handles, FALSE, timeoutMs);
  if (w == WAIT_OBJECT_0) return GetOverlappedResult(file, &ov, &bytes, FALSE) ? TIo::Done : TIo::Failed;
  CancelIo(file);
  const bool done = GetOverlappedResult(file, &ov, &bytes, TRUE) != 0;
  if (w == WAIT_OBJECT_0 + 1) return TIo::Stopped;
  if (w != WAIT_TIMEOUT) return TIo::Failed;
  return done ? TIo::Done : TIo::TimedOut;
}

// One overlapped read or write of up to size bytes; done gets the count. Failed is above all the
// other end closed (ERROR_BROKEN_PIPE, ERROR_NO_DATA).
TIo Transfer(HANDLE file, HANDLE stop, bool write, char* data, DWORD size, DWORD timeoutMs, DWORD& done) {
  done = 0;
  const THandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.ok()) return TIo::Failed;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  const BOOL ok = write ? WriteFile(file, data, size, nullptr, &ov) : ReadFile(file, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return TIo::Failed;
  return AwaitIo(file, stop, ov, timeoutMs, done);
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

// Serves the pipe on a thread of its own, one client at a time: the list, read up to its NUL (or
// until the client closes its end), is posted to the main thread, and the client hears whether the
// main thread took it: ACK, or NAK once the program has begun to quit. The stop event wakes it from
// any wait; a client still waiting then finds the pipe closed, which it takes for a refusal.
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
  // How a client's list ended: at its NUL (the client waits for the answer), where the client
  // closed, or not at all (too long, or too slow: dropped).
  enum class TEnd { Nul, Closed, Dropped, Stopped };
  // What the wait for the main thread brought: an answer, a client gone meanwhile, or the stop.
  enum class TAnswer { Given, ClientGone, Stopped };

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
          const TIo w = AwaitIo(pipe_, stop_, ov, INFINITE, unused);
          if (w == TIo::Stopped) return;
          connected = w == TIo::Done;
        } else {
          return;  // the pipe is unusable; the process stays primary without hand-overs
        }
      }
      if (connected && !Serve()) return;
      DisconnectNamedPipe(pipe_);
    }
  }

  // One client: its list, the main thread's answer and the client's end; false when told to stop.
  bool Serve() {
    QByteArray message;
    const TEnd end = ReadMessage(message);
    if (end == TEnd::Stopped) return false;
    if (end == TEnd::Dropped || message.isEmpty()) return true;
    const bool waits = end == TEnd::Nul;
    if (owner_->IsQuitting()) return !waits || Reply(HandOverWire::kNak);
    const QStringList list = DecodeArgList(message);
    auto answer = std::make_shared<std::atomic<char>>(0);
    TAppInstance* owner = owner_;
    QMetaObject::invokeMethod(
        owner, [owner, list, answer] { *answer = owner->DoMessage(list) ? HandOverWire::kAck : HandOverWire::kNak; },
        Qt::QueuedConnection);
    if (!waits) return true;
    const TAnswer got = AwaitAnswer(*answer);
    if (got == TAnswer::Stopped) return false;
    return got == TAnswer::ClientGone || Reply(answer->load());
  }

  // Reads what the client writes up to its NUL or until it closes its end (10 s at most).
  TEnd ReadMessage(QByteArray& message) {
    std::vector<char> chunk(kPipeBuffer);
    const QDeadlineTimer deadline(HandOverWire::kReadTimeoutMs);
    for (;;) {
      DWORD got = 0;
      const TIo w = Transfer(pipe_, stop_, false, chunk.data(), kPipeBuffer, Remaining(deadline), got);
      if (w == TIo::Stopped) return TEnd::Stopped;
      if (w == TIo::TimedOut) return TEnd::Dropped;  // a client that neither ends its list nor closes
      if (w == TIo::Failed) return TEnd::Closed;
      const char* nul = static_cast<const char*>(std::memchr(chunk.data(), 0, got));
      message.append(chunk.data(), nul ? nul - chunk.data() : static_cast<qsizetype>(got));
      if (message.size() > HandOverWire::kMaxMessage) return TEnd::Dropped;
      if (nul) return TEnd::Nul;
    }
  }

  // Waits until the main thread answers, the program begins to quit (the answer is then NAK: a
  // program that quits runs no more of the calls posted to it), the client closes or the listener
  // is told to stop.
  TAnswer AwaitAnswer(std::atomic<char>& answer) {
    for (;;) {
      char none = 0;
      if (owner_->IsQuitting()) answer.compare_exchange_strong(none, HandOverWire::kNak);
      if (answer != 0) return TAnswer::Given;
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return TAnswer::ClientGone;
      if (WaitForSingleObject(stop_, HandOverWire::kAnswerPollMs) == WAIT_OBJECT_0) return TAnswer::Stopped;
    }
  }

  // Writes the answer and waits for the client to close its end, which it does once it read the
  // answer (10 s at most): disconnecting earlier would throw an unread answer away. False when
  // told to stop.
  bool Reply(char answer) {
    DWORD n = 0;
    const TIo w = Transfer(pipe_, stop_, true, &answer, 1, HandOverWire::kReadTimeoutMs, n);
    if (w != TIo::Done) return w != TIo::Stopped;
    char more = 0;
    return Transfer(pipe_, stop_, false, &more, 1, HandOverWire::kReadTimeoutMs, n) != TIo::Stopped;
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
  // Whoever made the pipe holds the lock.
  HANDLE pipe = MakePipe(pipeName_);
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

// The pipe is the lock: it is free when it can be made now (it is closed again at once). A pipe
// that cannot be made for another reason counts as held.
bool TAppInstance::LockFree() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  if (listening_) return false;
  const THandle pipe(MakePipe(pipeName_));
  return pipe.ok();
}

THandOver TAppInstance::SendToPrimary(const QStringList& list) {
  const std::wstring name = WideName(pipeName_);
  const QDeadlineTimer deadline(HandOverWire::kSendTimeoutMs);
  HANDLE h = INVALID_HANDLE_VALUE;
  // The pipe is busy while the primary serves another start: wait for it until the deadline.
  for (;;) {
    if (!WaitNamedPipeW(name.c_str(), Remaining(deadline))) {
      const DWORD error = GetLastError();  // none when no primary exists: no pipe to wait for
      if (error != ERROR_SEM_TIMEOUT || deadline.hasExpired()) return THandOver::Unreached;
      continue;
    }
    AllowSetForegroundWindow(ASFW_ANY);
    h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();  // busy: another start took the connection first
    if (error != ERROR_PIPE_BUSY || deadline.hasExpired()) return THandOver::Unreached;
  }
  const THandle pipe(h);
  QByteArray bytes = EncodeArgList(list) + '\0';
  qsizetype written = 0;
  while (written < bytes.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - written, kPipeBuffer));
    const TIo w = Transfer(pipe.get(), nullptr, true, bytes.data() + written, want, Remaining(deadline), n);
    // Closed before the list was read whole: no window took it.
    if (w == TIo::Failed) return THandOver::Refused;
    if (w != TIo::Done) return THandOver::Unreached;
    written += n;
  }
  // The answer: a primary whose main thread is busy longer than this will take the list later; a
  // pipe closed without one is a refusal (the primary ended before its main thread took the list).
  char answer = 0;
  DWORD n = 0;
  const TIo w = Transfer(pipe.get(), nullptr, false, &answer, 1, HandOverWire::kSendTimeoutMs, n);
  if (w == TIo::TimedOut) return THandOver::Taken;
  return w == TIo::Done && n == 1 && answer == HandOverWire::kAck ? THandOver::Taken : THandOver::Refused;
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

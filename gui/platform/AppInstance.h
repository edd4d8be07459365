// One desktop program per program file and user: the first start (the primary) listens on a
// local socket; a later start with the same program file hands its command line over and ends
// without a window, and the primary's main window adds the paths. A start with the switch
// "-restart" is primary at once and takes the lock over as soon as the old process lets it go
// (retried every 50 ms, and at once when a connection held open to the old primary's socket
// closes, which the kernel does the moment that process ends).
//
// On Linux:
// - The instance id is the MD5 of the program's canonical path (32 lower-case hex digits).
// - The lock is flock() on "palinor-<id>.lock", and the socket "palinor-<id>.sock" (mode 0600),
//   both in the user's runtime folder: XDG_RUNTIME_DIR when it is a folder of this user with
//   mode 0700, else /tmp/palinor-<uid>, made or checked likewise. Without a safe folder the
//   program runs as a primary of its own rather than not at all.
// - A connection from a process of another user (SO_PEERCRED) is refused unread.
// - The message is the sender's program path and its arguments, one per line, UTF-8, each line
//   ended by CR LF; the receiver splits at CR LF, CR or LF. The sender makes relative paths
//   absolute (its working folder is not the primary's); arguments beginning with "-" are
//   switches and go as they are. The sender ends the message with a NUL byte and waits for one
//   byte of answer: ACK (6) once the primary's main thread took the list, NAK (21) when the
//   primary has begun to quit; a connection closed without an answer is a NAK too (the primary
//   ended before its main thread took the list). The primary reads until the NUL or until the
//   sender closes (16 MiB at most, 10 s at most), so a long list arrives whole.
// - A start that the primary refuses because it quits waits for it to end (a retry every 50 ms)
//   and becomes the primary, opening its own window; should the old one take longer than
//   kQuittingWaitMs, the new one opens its window in restart mode.
// - "/restart" is an absolute path on Linux and is not taken for the switch.
// - Install markers: while an installed (not portable) copy runs it holds a shared lock on
//   "Palinor.lock" in the runtime folder (this user) and on /tmp/Palinor.lock (every user);
//   IsProductRunning tells any process whether a copy runs.
//
// On Windows (AppInstance.Win32Extra.cpp):
// - The id is the MD5 of the program's full path; the lock is the named pipe
//   "\\.\pipe\AppInstance-<session id>-<id>" itself, created with one instance and remote
//   clients refused, so only one process of a session can hold it; the lock is free when the pipe
//   can be made. The message and its answer are those of Linux, over the pipe both ways; the
//   primary serves one sender at a time (the next waits for the pipe, within the same 5 s) and,
//   having answered, waits for the sender to close its end (10 s at most) before it takes the
//   next. "/restart" is the switch as well as "-restart". RuntimeFolder is the pipe namespace.
// - Install markers: the named mutexes "Palinor" and "Global\Palinor", open to everybody (a NULL
//   DACL); IsProductRunning opens one by name.
#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TListenerThread;

// What became of a hand-over: the primary's window took the list; the primary refused it, as it
// has begun to quit; or no primary answered within 5 s.
enum class THandOver { Taken, Refused, Unreached };

// The hand-over's wire, both systems: its limits and the answers to a sender (its list taken, or
// refused by a primary that quits).
namespace HandOverWire {
constexpr int64_t kMaxMessage = 16 * 1024 * 1024;
constexpr int kReadTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 5000;
constexpr char kAck = 6;
constexpr char kNak = 21;
// How often a listener looks for the main thread's answer while one is awaited.
constexpr int kAnswerPollMs = 5;
}  // namespace HandOverWire

// How long a start refused by a quitting primary waits for it to end before it opens its window
// in restart mode all the same.
constexpr int kQuittingWaitMs = 30000;

class TAppInstance : public QObject {
  Q_OBJECT

 public:
  // folder: where the lock and socket live (the runtime folder); empty: no single instance.
  TAppInstance(const std::string& id, const std::string& folder);
  ~TAppInstance() override;

  const std::string& Id() const { return id_; }
  bool IsPrimary() const { return isPrimary_; }
  // Called on the main thread with each list a later start sends; element 0 is its program.
  std::function<void(TAppInstance*, const QStringList&)> OnMessage;

  // Takes the lock and listens; true when this process is now the primary.
  bool TryListen();
  // Hands the list to the primary (waiting up to 5 s for it to connect, and as long again for
  // its answer; a primary that takes longer to answer is taken to have the list).
  THandOver SendToPrimary(const QStringList& list);
  // No process holds the lock now (a primary that ended, or none yet).
  bool LockFree();
  // From now on this primary takes no hand-over: a later start is refused and waits for this
  // process to end. For the moment the program begins to quit (its window closes).
  void BeginQuitting() { quitting_ = true; }
  bool IsQuitting() const { return quitting_; }
  // Primary at once; a thread takes the lock over when the old process lets it go.
  void EnterRestartMode();
  void StopListening();
  // Restores, shows and raises the main window.
  void BringToFront();
  // Gives a hand-over to OnMessage; false, and nothing given, once the program has begun to quit.
  bool DoMessage(const QStringList& list);
  // Connections refused for coming from another user (for tests and diagnostics).
  int RefusedConnections() const { return refused_; }
  // The listener is up (a restart-mode process got the lock).
  bool IsListening() const { return listening_; }
  // When the listener came up (milliseconds, microseconds since the epoch; 0 before).
  int64_t ListeningSince() const { return listeningSinceUs_ / 1000; }
  int64_t ListeningSinceUs() const { return listeningSinceUs_; }

  std::string SocketPath() const;
  std::string LockPath() const;

 private:
  friend class TListenerThread;
  void StopLockThread();
  void AcquireLockLoop();

  std::string id_;
  std::string folder_;
  std::atomic<bool> isPrimary_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> quitting_{false};
  std::atomic<int> refused_{0};
  std::atomic<int64_t> listeningSinceUs_{0};
  std::mutex listenMutex_;
  int lockFd_ = -1;
  std::unique_ptr<TListenerThread> listener_;
  std::thread lockThread_;
  std::mutex stopMutex_;
  std::condition_variable stopCond_;
  bool stopLockThread_ = false;
#ifdef _WIN32
  std::string pipeName_;
  void* pipe_ = nullptr;
  void* stopEvent_ = nullptr;
#endif
};

// The id of a program path: MD5, 32 lower-case hex digits.
std::string InstanceId(const std::string& programPath);
// This user's runtime folder (see above); empty when no safe one can be had.
std::string RuntimeFolder();
QByteArray EncodeArgList(const QStringList& list);
QStringList DecodeArgList(const QByteArray& bytes);
// The switch "-restart" (in exactly this case) is among arguments 1..n.
bool HasRestartSwitch(const QStringList& arguments);
// Relative paths among arguments 1..n made absolute against the working folder.
QStringList WithAbsolutePaths(const QStringList& arguments);

// Runs at start: makes CurrentAppInstance, then restart mode, or primary, or hands the
// arguments over. Needs the application object.
void StartSingleInstance(const QStringList& arguments);
TAppInstance* CurrentAppInstance();
void EndSingleInstance();

// The install markers (nothing in a portable build).
class TInstallMarkers {
 public:
  TInstallMarkers();
  ~TInstallMarkers();
  TInstallMarkers(const TInstallMarkers&) = delete;
  TInstallMarkers& operator=(const TInstallMarkers&) = delete;
  static std::string UserMarkerPath();
  static std::string GlobalMarkerPath();

 private:
  int userFd_ = -1;
  int globalFd_ = -1;
#ifdef _WIN32
  void* userMutex_ = nullptr;
  void* globalMutex_ = nullptr;
#endif
};
bool IsProductRunning(const std::string& markerPath);

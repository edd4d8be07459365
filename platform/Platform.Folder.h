// Names and folders on Linux: what kind of entry a path is, renames that never replace an
// existing entry, and the folder syncs that make a rename survive a power cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.File.h"

enum TPathKind : int32_t { pkNone, pkFile, pkFolder, pkLink, pkOther };

// What the path names itself (a symbolic link is pkLink, not its target); pkNone when nothing.
TPathKind PathKind(const std::string& path);
bool PathExists(const std::string& path);
// What the path leads to with symbolic links followed; pkNone when nothing (a link that leads
// nowhere included).
TPathKind TargetKind(const std::string& path);

// Each returns 0 or the errno of the failure.
// Without RENAME_NOREPLACE (older kernels, FUSE and network file systems) a hard link and an
// unlink take its place, and without hard links a look at the target before a plain rename.
// looked, when given, tells whether it came to that look: only then may a file another program
// renamed to the name in the moment between the two have been replaced, and the name lead to
// another file than from's once it returns 0.
int RenameNoReplace(const std::string& from, const std::string& to, bool* looked = nullptr);
// Test hook: behave as on a volume without RENAME_NOREPLACE and/or without hard links.
void SetRenameLimitsForTest(bool noRenameNoReplace, bool noHardLinks);
// Test hook: called by a move done as a hard link and an unlink, between the two, with the name
// moved from (where another program's action can be put). Empty by default.
void SetLinkedHookForTest(std::function<void(const std::string& from)> hook);
int MakeFolder(const std::string& path);
int RemoveFolder(const std::string& path);
int DeletePlainFile(const std::string& path);
// Creates an empty file that must not exist yet and makes it durable.
int CreateEmptyFile(const std::string& path);

// ---- Steps inside a folder opened once
// A folder opened once, so that later steps reach its entries relative to it wherever it is by
// then: a folder renamed or moved, or a folder link turned elsewhere, changes nothing about
// which entries they touch. Names are relative to the folder ("x", "sub/x"; "" or "." is the
// folder itself) and never follow a link in their last part. Each returns 0 or the errno.
// On Windows the steps go by the path the handle has now (GetFinalPathNameByHandle), which
// follows a renamed folder as well.
int OpenFolderHandle(const std::string& path, int& handle);
TPathKind PathKindAt(int folder, const std::string& name);
int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to);
int MakeFolderAt(int folder, const std::string& name);
int RemoveFolderAt(int folder, const std::string& name);
int DeletePlainFileAt(int folder, const std::string& name);
int CreateEmptyFileAt(int folder, const std::string& name);
// Makes the entry durable: a file's data, or a folder's entries.
int SyncAt(int folder, const std::string& name);
// Where the folder is now; empty when it cannot be told (it was deleted, or no /proc).
std::string FolderPathOfHandle(int folder);
// Flushes a file's or a folder's data and metadata to the device.
int SyncPath(const std::string& path);
int SyncFolderOf(const std::string& path);
// Names in a folder without "." and "..", sorted; error receives 0 or errno.
std::vector<std::string> ListFolderNames(const std::string& folder, int& error);

// One entry of a folder: whether it is a symbolic link, and the kind and size of what it leads
// to (for a link that leads nowhere: pkLink and the link's own size). Mount: the mount point of
// another volume, named in the list given to ListFolder, which is a folder and was not asked
// about (its drive may not answer).
struct TFolderEntry {
  std::string Name;
  bool IsLink = false;
  TPathKind Kind = pkNone;
  int64_t Size = 0;
  bool Mount = false;
};
// The entries of a folder without "." and "..", sorted by name; an entry that vanishes while the
// folder is listed is left out. The entries whose paths are among mountPoints (MountPointsUnder)
// are told as mount points without a question to their drives. 0, or the errno of opening or
// reading the folder (the entries read until then are kept).
int ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries,
               const std::vector<std::string>& mountPoints = {});

// The characters that end a folder's part of a path: "/" on Linux; "\\" and "/" on Windows.
extern const char kPathSeparators[];
// The path of name in folder: "/a" + "b" -> "/a/b"; "/" + "b" -> "/b".
std::string InFolder(const std::string& folder, const std::string& name);
// "/a/b/c" -> "/a/b"; "c" -> "."; "/c" -> "/".
std::string FolderOfPath(const std::string& path);
// "/a/b/c" -> "c".
std::string FileNameOfPath(const std::string& path);
// The path with every symbolic link and "."/".." resolved; empty when it cannot be resolved.
std::string RealPathOf(const std::string& path);
// The current folder joined with a relative path; an absolute path as it stands.
std::string AbsolutePathOf(const std::string& path);
// An absolute path without "." or ".." parts or a trailing "/"; links are not resolved.
std::string ExpandPath(const std::string& path);

// What identifies a file's contents as they were, as far as a stamp can: a writer changes size
// or modification time, another file renamed over the name has another device or inode, and a
// writer that puts the modification time back still changes the change time. On Linux no program
// sets the change time (only a change of the system clock would); on Windows one can
// (SetFileInformationByHandle), and on either a write through a shared mapping into pages
// already dirty moves no time until they are written back. A matching stamp therefore vouches
// for nothing alone. A trim stamps the files it reads on the handles it reads them through
// (StampOfHandle), so that a stamp is never that of a file renamed over the name after the open,
// and holds a read lease on them (TakeReadLease). Where none can be had, or where a lease sees
// only this machine's writers (WritersUnseen), it writes their dirty pages back before the
// stamp (a mapping writer then faults and moves the times) and reads their kept blocks again
// against the checksums its copy took; a write in the same tick of a coarse clock after that
// reading and before the stamp is looked at again is what remains unseen there, save where a
// replace waited that tick out before the stamp (WaitOutTimeTick). The birth time
// (0 where the volume keeps none) tells a new file that was given a freed inode number from the
// old one.
struct TFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  int64_t BirthNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
// The stamp of the entry the path names (without following a symbolic link).
bool StampOfPath(const std::string& path, TFileStamp& stamp);
bool StampOfHandle(int fd, TFileStamp& stamp);
// The stamp of the file the path leads to, symbolic links followed.
bool StampOfTarget(const std::string& path, TFileStamp& stamp);
// Asks the volume holding the folder one question that no cache answers (its free space: the
// kernel, FUSE daemons and network file systems ask the drive or server each time, where a stamp
// may come from an attribute cache, as sshfs keeps one for 20 s), so that the call returns at once
// where the drive answers and sleeps with it where it does not. False when it cannot be asked.
bool AskVolume(const std::string& folder);
// Whether the volume holding path keeps a change time of its own, one that every write and
// every change of times moves on (though a program may set it on Windows): false where it
// reports the modification time in its place or lets any program set it through the ordinary
// calls (FUSE volumes such as exfat-fuse and ntfs-3g, exFAT, FAT), and where the volume cannot
// be examined.
bool ChangeTimeIsKept(const std::string& path);
// Where the volume of the file open at fd (named path; with fd -1, the file path leads to) keeps
// its times too coarse to tell two
// writes apart (whole seconds through exfat-fuse, two seconds on FAT: no change time of its own,
// and a modification time on a whole second) and the file changed within the tick that is still
// running, waits that tick out (two seconds at most): a stamp taken afterwards shows every later
// write by its modification time. Returns the milliseconds waited. Nothing is waited for on
// Windows, where the handle a trim reads shares no writing.
int64_t WaitOutTimeTick(int fd, const std::string& path);

// Opens an existing regular file (never through a symbolic link) and takes the strongest hold
// Linux offers: an exclusive flock, and a check that no process holds a POSIX or OFD record
// lock on any byte (as hypervisors do). Returns the descriptor, or -1 with error set
// (EWOULDBLOCK when another process holds a lock).
int OpenExclusive(const std::string& path, int& error);
void CloseHandle(int fd);
// Whether another program may write the file open at fd (opened for reading: the handle a
// container reads): 0 when none may, EAGAIN (which OsIsInUse calls in use) while another
// descriptor or shared writable mapping may write it, this process's own included; else an
// error LeaseNotGranted accepts where this cannot be asked here, or the failure.
// On Linux a read lease taken on fd and given up at once answers it. The answer needs no signal
// delivered, but one whose coming does no harm must be at hand (the engine's, SIGIO at its
// default or handled by the engine, or one ignored): a writer's open in between breaks the lease
// and is announced with it; ENOTSUP where none is. Such a writer already holds the file open for
// writing, so a lease found broken before it is given up answers EAGAIN too.
// On Windows the container's handle shares no writing: a writer's handle already refused its
// open, and 0 is the answer.
int AskWriters(int fd);
// Takes, on the file open at fd (opened for reading: the handle a container reads), what keeps
// every other program from writing it unseen, and returns a handle of its own on that same file
// (the same inode, wherever its name is now) that holds it until released, so that it outlives
// fd; -1 with error set when it cannot be had. path is the name fd was opened by.
// On Linux a read lease, taken on a handle opened again through /proc, or where /proc is missing
// by path, which must then lead to the file open at fd (device and inode), so that a file
// renamed over the name meanwhile is never the one held. It is refused (error EAGAIN) while
// another program may write the file, as AskWriters says; while held, a program that opens the
// file for writing breaks it, which LeaseHeld then tells, and its open waits until the lease is
// given up: at once by the handler of a real-time signal of the engine's own (one queued per
// break, the first found at its default from SIGRTMIN + 4 on, whatever the threads block), and
// in any case within 10 ms by a thread that looks at every lease held while any is, so that no
// break waits the system's lease-break time whether its signal comes or not (a full queue sends
// SIGIO instead, which others may ignore). Where every real-time signal is handled by other
// code and none is ignored, or neither /proc nor path reopens the file, no lease is taken
// (error ENOTSUP). A volume that grants no lease, or a file of another user, gives an error
// LeaseNotGranted accepts.
// On Windows the container's handle already shares no writing (OsOpenForReading): the new
// handle keeps that file object open, so that no handle that may write the file can be opened
// while it is held, and a writer's open fails for the whole trim.
int TakeReadLease(int fd, const std::string& path, int& error);
// Takes the lease of a handle TakeReadLease gave again after it was given up for a stop
// (LeaseStops): 0 once held (also when it still was), EAGAIN (OsIsInUse) while another program
// holds the file open for writing, else the errno. Always 0 on Windows, where nothing is given up.
int RenewReadLease(int fd);
// Gives up the lease of a handle TakeReadLease gave, and closes it.
void ReleaseLease(int fd);
// Whether an error of TakeReadLease says that no lease can be had on this file here (the volume
// grants none, the file belongs to another user, no signal or handle can carry it), rather than
// that something failed; AskWriters's errors too.
bool LeaseNotGranted(int error);
// Whether the lease of a handle TakeReadLease gave is still held: no other program opened the
// file for writing since.
bool LeaseHeld(int fd);
// Why others may write the file open at fd without this machine's kernel seeing an open there
// (wuNone: they cannot). On Linux a FUSE volume (its daemon serves what it likes, and behind it
// may be a network), a network file system (NFS, CIFS/SMB, 9p, Ceph, AFS and the like), whose
// other clients a lease never sees, and an overlay (overlayfs): a lease on its file sees only
// the openers that go through the overlay, never a program that opened the file of a layer
// beneath it (the upper folder's file, as a container's host may). A FUSE volume that serves
// the files of a folder (bindfs, mergerfs, a passthrough, a remote folder through sshfs) is
// wuFuseFolder: a program that opened the file of that folder is as unseen as one beneath an
// overlay. Only a FUSE volume that reads a file system from a device or an image file (exfat-fuse,
// ntfs-3g, fusefat: OsFuseServesFolder tells) is wuFuse. A volume that cannot be examined counts
// as a network one. wuNone on Windows, where the server of a network share
// keeps the share modes of its clients' opens (what reaches the server's files another way is
// not seen there either).
enum TWritersUnseen { wuNone, wuFuse, wuNetwork, wuOverlay, wuFuseFolder };
TWritersUnseen WritersUnseen(int fd);
// For tests: every volume answers WritersUnseen as kind while on (a local volume as NFS, say, to
// hold the rules that depend on the answer); the volume's own answer again once off.
void SetWritersUnseenForTest(bool on, TWritersUnseen kind = wuNone);
// How many times this process gave up every lease it held to be stopped (SIGTSTP, SIGTTIN or
// SIGTTOU at their default, whose handler the first lease or AskWriters installs): a lease held
// while the process is stopped would keep a writer's open waiting the system's lease-break time.
// The handler gives the leases up (those AskWriters holds for a moment on any thread too), stops
// the process as the signal's default does, and puts itself back once it is continued; a lease
// given up so reads as broken (LeaseHeld) until RenewReadLease takes it again. In a process group
// the kernel calls orphaned (a process started by setsid, or whose parent left), the default
// stop is discarded: the leases are given up, yet the process goes on. SIGSTOP
// (and a frozen cgroup) cannot be caught: the leases stay held, and a program that opens the
// file for writing meanwhile waits until the process goes on or the lease-break time passes.
// Always 0 on Windows, where nothing is broken.
uint32_t LeaseStops();
// Flushes the data and metadata of the file open at fd to its device (0 or errno); a handle
// opened for reading suffices on Linux, and on Windows nothing is flushed through one.
int SyncHandle(int fd);

// The mount a path lies under, read from the system's table of mounts without asking the path's
// own drive (which may not answer): its mount point, and the device its files are stamped with
// (TFileStamp::Device) where the table tells it. On Windows: the path's root, and no device.
struct TMountOf {
  std::string Point;
  bool HasDevice = false;
  uint64_t Device = 0;
};
TMountOf MountOfPath(const std::string& path);
// The mounts of each of the paths, the table read once.
std::vector<TMountOf> MountsOfPaths(const std::vector<std::string>& paths);
// The mounts below a folder (not the folder's own), read from the table of mounts without asking
// their drives, each named by its path under the folder as given (a folder reached through a
// symbolic link names them under the link). On Windows none: a volume mounted in a folder is a
// reparse point there, which a folder's search does not follow.
std::vector<TMountOf> MountPointsUnder(const std::string& folder);

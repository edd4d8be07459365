// Names and folders on Linux: what kind of entry a path is, renames that never replace an
// existing entry, and the folder syncs that make a rename survive a power cut.
#pragma once

#include <cstdint>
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
int RenameNoReplace(const std::string& from, const std::string& to);
// Test hook: behave as on a volume without RENAME_NOREPLACE and/or without hard links.
void SetRenameLimitsForTest(bool noRenameNoReplace, bool noHardLinks);
int MakeFolder(const std::string& path);
int RemoveFolder(const std::string& path);
int DeletePlainFile(const std::string& path);
// Creates an empty file that must not exist yet and makes it durable.
int CreateEmptyFile(const std::string& path);
// Flushes a file's or a folder's data and metadata to the device.
int SyncPath(const std::string& path);
int SyncFolderOf(const std::string& path);
// Names in a folder without "." and "..", sorted; error receives 0 or errno.
std::vector<std::string> ListFolderNames(const std::string& folder, int& error);

// One entry of a folder: whether it is a symbolic link, and the kind and size of what it leads
// to (for a link that leads nowhere: pkLink and the link's own size).
struct TFolderEntry {
  std::string Name;
  bool IsLink = false;
  TPathKind Kind = pkNone;
  int64_t Size = 0;
};
// The entries of a folder without "." and "..", sorted by name; an entry that vanishes while the
// folder is listed is left out. 0, or the errno of opening or reading the folder (the entries
// read until then are kept).
int ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);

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
// or modification time, a replace by rename changes device or inode, and a writer that puts the
// modification time back still changes the change time. On Linux no program sets the change time
// (only a change of the system clock would); on Windows one can (SetFileInformationByHandle), and
// on either a write through a shared mapping into pages already dirty moves no time until they
// are written back. A matching stamp therefore vouches for nothing alone: a trim holds a read
// lease on the files it relies on (TakeReadLease), and where none can be had it writes their dirty
// pages back before it takes the stamp (a mapping writer then faults and moves the times) and
// reads their kept blocks again against the checksums its copy took; a write in the same tick of
// a coarse clock after that reading and before the stamp is looked at again is what remains
// unseen there. The birth time (0 where the volume keeps none) tells a new file that was given a
// freed inode number from the old one.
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
// Whether the volume holding path keeps a change time of its own, one that every write and
// every change of times moves on (though a program may set it on Windows): false where it
// reports the modification time in its place or lets any program set it through the ordinary
// calls (FUSE volumes such as exfat-fuse and ntfs-3g, exFAT, FAT), and where the volume cannot
// be examined.
bool ChangeTimeIsKept(const std::string& path);

// Opens an existing regular file (never through a symbolic link) and takes the strongest hold
// Linux offers: an exclusive flock, and a check that no process holds a POSIX or OFD record
// lock on any byte (as hypervisors do). Returns the descriptor, or -1 with error set
// (EWOULDBLOCK when another process holds a lock).
int OpenExclusive(const std::string& path, int& error);
void CloseHandle(int fd);
// Opens an existing regular file for reading and takes what keeps every other process from
// writing it unseen while the handle is held. On Linux a read lease: refused (error EAGAIN, which
// OsIsInUse calls in use) while any other descriptor or shared writable mapping may write the
// file, this process's own included; while held, another process opening the file for writing
// breaks it, which LeaseHeld then tells (the lease is given up as the kernel asks, so that the
// writer does not wait for the system's lease-break time). A volume without leases (FUSE) or a
// user who neither owns the file nor may take leases gets another error, and no handle. On
// Windows a handle that shares no writing: no other handle may write the file while it is open.
// Returns the handle, or -1 with error set.
int TakeReadLease(const std::string& path, int& error);
// Whether the lease of a handle TakeReadLease gave is still held: no other process opened the
// file for writing since.
bool LeaseHeld(int fd);

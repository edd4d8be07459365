// What a file carries besides its bytes (owner, group, mode, extended attributes with the ACLs
// among them, times, link count), and the short mark the engine keeps on its own outputs in an
// extended attribute of their own. Nothing here raises; every routine answers with an errno
// value (0 for success) or a boolean.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.File.h"

struct TOsFileMeta {
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint32_t Mode = 0;  // permission bits with set-user-id, set-group-id and sticky
  uint64_t LinkCount = 0;
  bool Regular = false;
};
// The facts of the entry the path names (a symbolic link is not followed).
TOsError OsFileMetaOf(const std::string& path, TOsFileMeta& meta);

// Whether this process may give a new file the owner and group of path: it runs as root, or
// it is the file's owner and belongs to its group. EPERM when not.
TOsError OsCanKeepOwner(const std::string& path);

// Gives `to` the owner, group, mode, extended attributes (access and default ACLs, security
// labels), the file flags its owner may set (no dump, no access times...: chattr's) and access and
// modification times of `from`. The engine's own mark is neither copied nor removed. On failure
// `what` names the part that could not be kept ("owner", "mode", "the extended attribute user.x",
// "file flags", "times").
TOsError OsCopyFileMeta(const std::string& from, const std::string& to, std::string& what);

// Gives a file the mode a new file gets (0666 less the process's umask).
TOsError OsSetDefaultMode(const std::string& path);

// The engine's mark on a file: a short text, or none. Marks live in the extended attribute
// "user.palinx"; a volume without extended attributes keeps none (OsMarksSupported says so).
TOsError OsSetMark(const std::string& path, const std::string& value);
TOsError OsSetMarkOnHandle(TOsHandle handle, const std::string& value);
// True with the text when the file has a mark; false when it has none or it cannot be read.
bool OsGetMark(const std::string& path, std::string& value);
void OsRemoveMark(const std::string& path);
// Whether files in the folder can carry a mark.
bool OsMarksSupported(const std::string& folder);

// Whether this process may change the entry (W_OK; an immutable file or a read-only mount says
// no even to root), and for a folder also enter it. A file that may grow but not be renamed (the
// append-only flag) is EPERM, a name a file is mounted on EBUSY. 0 or the errno.
TOsError OsCheckWritable(const std::string& path, bool folder);

// The flags of a file that act only when set on an empty one (no copy-on-write, compression
// chosen or refused), so that a copy made to take its place can be given them the moment it is
// created: those of path (none where the volume keeps no such flags), and given to the file of
// handle. 0 or the errno; Windows has none.
TOsError OsEmptyFileFlagsOf(const std::string& path, uint32_t& flags);
TOsError OsSetEmptyFileFlags(TOsHandle handle, uint32_t flags);

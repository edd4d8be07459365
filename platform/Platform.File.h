// The operating-system services the engine needs, behind interfaces of our own: Linux in
// Platform.File.cpp, Windows in Platform.File.Win32.cpp.
// Nothing here raises: every routine answers with an error code (an errno value, 0 for success)
// or a boolean, and the engine turns that into its own exceptions and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// 0 for success, else the errno value of the failing call.
using TOsError = int;

// One open file; -1 when none.
using TOsHandle = int;
constexpr TOsHandle kOsNoHandle = -1;

// Opens an existing file for reading and takes a shared lock on it for as long as it stays open,
// so that a writer that asks for an exclusive lock (flock or an OFD/POSIX write lock) sees the
// file in use. When another process already holds such a lock the open fails with
// OsLockConflict(). Anything that is not a plain file once links are followed (a folder, a
// device, a FIFO, a socket) is refused with a code OsIsNotAFile() knows, without waiting (a FIFO
// never blocks the open).
TOsError OsOpenForReading(const std::string& path, TOsHandle& handle);
// A turn among this program's runs at the names of one folder: an exclusive flock on the folder
// itself, which the kernel keeps for every volume (ext4, tmpfs, exfat-fuse, ntfs-3g, mergerfs and
// sshfs alike: one run's lock on a folder refuses another's however each opened it). A run takes
// it while it links a new name and holds the file there (OsCreateFile), while it looks whether a
// file is held (OsIsHeld), and while it looks at what stands at a name before it removes it; never
// while it writes a file. Where a volume keeps a lock per name, a new file is unheld between its
// link and its hold: within the turn no other run of ours looks at it then. A thread that holds a
// folder's turn takes it again at once. Held for milliseconds; waited for kOsTurnWaitMs at most:
// a holder stuck longer (a run stopped while it held it) is passed over, and the runs go on as
// they would without turns, waiting no more for that folder until its turn is free again. Held()
// tells whether the turn was taken. Nothing on Windows, whose creates take no second step.
constexpr int kOsTurnWaitMs = 3000;
class TOsFolderTurn {
 public:
  explicit TOsFolderTurn(const std::string& folder) : TOsFolderTurn(kOsNoHandle, folder) {}
  // The folder named relative to the folder open at at (kOsNoHandle: to the working folder).
  TOsFolderTurn(TOsHandle at, const std::string& folder);
  ~TOsFolderTurn();
  TOsFolderTurn(const TOsFolderTurn&) = delete;
  TOsFolderTurn& operator=(const TOsFolderTurn&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  bool outermost_ = false;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// Creates a file for reading and writing. Without overwrite the file is made without a name
// (where the volume makes none, under a hidden name of its own in the same folder), held with a
// shared flock, given what prepare puts on its handle, and only then linked
// to path without replacing anything there (EEXIST when the name is taken): whoever finds it under its name finds it
// held, never a moment before. A lock refused because another process holds one is an error; a volume without locks
// holds none. Such a file starts readable by its owner only. With overwrite an existing file is emptied, unless another
// process holds a lock on it (OsLockConflict()); prepare then runs once it is.
using TOsPrepare = std::function<TOsError(TOsHandle handle)>;
TOsError OsCreateFile(const std::string& path, bool overwrite, TOsHandle& handle, const TOsPrepare& prepare = {});
// A create killed before its file took its name leaves it under a hidden name where the volume
// makes no file without one. Removes from folder those that nobody holds and that ours accepts
// (handed the file's handle, open for reading); with towards (a path in folder), only those left
// on the way to it. Each is held locked while it is looked at and removed, and only while its
// name still leads to it: a create that has just made one under that name takes another name.
// Returns the names removed. A volume that keeps no locks cannot tell a held one: nothing goes.
std::vector<std::string> OsRemoveKilledCreates(const std::string& folder, const std::function<bool(TOsHandle)>& ours,
                                               const std::string& towards = std::string());
// Removes the scratch files of the holes test (".palinx-holes-PID-N") and of the probe link that
// tells whether a volume's inode numbers hold (".palinx-probe-PID-XXXXXXXX" and its second name,
// the same and "-2") that runs killed meanwhile left in folder: those whose process has ended and
// which nobody holds locked. Returns their names, by name. The next test or probe in the folder
// does this too.
std::vector<std::string> OsRemoveKilledScratchFiles(const std::string& folder);
// Whether a name in a folder is one a run of this program gives a file for a moment only (a
// create under a hidden name, a scratch file): all begin with ".palinx-".
bool OsIsPassingName(const std::string& name);
// Test hooks: every create without overwrite goes by a hidden name (as on a volume that makes no
// file without a name), and hook, when set, is called with that name once the file under it is
// held and prepared, before it takes its own name. Off and empty by default.
void SetHiddenCreatesForTest(bool always, std::function<void(const std::string& hidden)> hook);
// Test hook, called with the path of every create without overwrite once the file took its name,
// before it is held there (in the folder's turn). Empty by default.
void SetLinkedCreateHookForTest(std::function<void(const std::string& path)> hook);
void OsClose(TOsHandle handle);

TOsError OsFileSize(TOsHandle handle, int64_t& size);
// Positioned transfers that carry on after interruptions and short transfers until count bytes
// moved. done tells how many did; a return of 0 with done < count means the end of the file
// (reading) or a call that took no byte (writing).
TOsError OsReadAt(TOsHandle handle, int64_t offset, void* buffer, int64_t count, int64_t& done);
TOsError OsWriteAt(TOsHandle handle, int64_t offset, const void* buffer, int64_t count, int64_t& done);
TOsError OsSetSize(TOsHandle handle, int64_t size);
TOsError OsFlush(TOsHandle handle);
// Starts writing the file's dirty pages in [offset, offset + length) to the device without
// waiting (length 0: to the end of the file).
TOsError OsStartWriteback(TOsHandle handle, int64_t offset, int64_t length);
// Waits until the pages of [offset, offset + length) that were dirty are on the device.
TOsError OsWaitWriteback(TOsHandle handle, int64_t offset, int64_t length);
// Tells the system the cached pages of [offset, offset + length) are not needed again, so clean
// ones leave the page cache (length 0: to the end of the file). Only advice: nothing fails.
void OsDropCachedPages(TOsHandle handle, int64_t offset, int64_t length);
// Makes reads through the handle bypass the page cache (on: O_DIRECT), so that each asks the
// file system for the bytes it holds now (on a FUSE or network volume, what its daemon or server
// reads), or use the cache again (off). Direct reads start and end at multiples of
// kOsDirectAlign, into memory aligned to it. An error (EINVAL where the file system cannot read
// past its cache; on Windows, where an open handle cannot change its buffering, always) leaves
// the handle as it was.
constexpr int64_t kOsDirectAlign = 4096;
TOsError OsSetDirectReads(TOsHandle handle, bool on);
// Asks the system to start reading [offset, offset + length) into the page cache without waiting,
// so later reads of scattered ranges find them there. Only advice: nothing fails.
void OsPrefetch(TOsHandle handle, int64_t offset, int64_t length);

// Reads up to count bytes from the start of a file, without a lock and without waiting on a
// FIFO; for a look at a file's first bytes before deciding what it is.
TOsError OsReadHead(const std::string& path, void* buffer, int64_t count, int64_t& done);
// Whether a plain open of the file for reading succeeds now (it fails when the process has used
// up its open files); the file is closed again at once.
TOsError OsTryOpen(const std::string& path);

// Writes a whole file so that a cut at any moment leaves either its old contents or the new ones:
// a leftover tempPath is deleted, the bytes go to tempPath (created afresh, 0644 less the umask),
// are flushed to the device and renamed over path, and the folder is synced. On failure
// tempPath is deleted and failedAt says which step failed; a write that takes no byte is EIO.
enum TOsSaveStep : int32_t { osCreate, osWrite, osReplace };
TOsError OsSaveFileDurably(const std::string& path, const std::string& tempPath, const void* data, int64_t size,
                           TOsSaveStep& failedAt);

// Bytes the file takes on disk (allocated blocks, what `du` counts), by handle or by name.
bool OsAllocatedBytes(TOsHandle handle, int64_t& bytes);
bool OsAllocatedBytesOf(const std::string& path, int64_t& bytes);
// Whether writers of images in the named format ("VHDX", "Raw"...) may leave all-zero runs of
// the blocks they store as holes of a sparse file. The one place a platform decides it: where
// hypervisors refuse sparse image files of a format, the answer for that format is no.
bool OsLeaveHolesIn(const std::string& formatName);
// Marks a file the program writes as sparse, so that the ranges it never writes take no room:
// on Windows the file system must be told (FSCTL_SET_SPARSE); Linux files are sparse by nature.
// False when the volume refuses.
bool OsMarkSparse(TOsHandle handle);
// The (offset, length) ranges below size that hold data, in ascending order, as the file system
// reports them through SEEK_DATA/SEEK_HOLE. False when the file system cannot tell.
bool OsDataRanges(TOsHandle handle, int64_t size, std::vector<std::pair<int64_t, int64_t>>& ranges);

struct TOsFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
};
bool OsFileIdentity(const std::string& path, TOsFileIdentity& id);

// Tests that the file could be opened for reading and writing and that no other process holds a
// lock on it (a hypervisor's, or another trim's shared one), without opening it for writing: an
// open for writing counts as a write to every reader that watches the file (Linux read leases).
// The file is closed again at once.
TOsError OsCheckExclusive(const std::string& path);

// Whether another open of the file holds a flock on it (a running trim writing or holding its
// output, a hypervisor). Links are not followed; a file that cannot be opened is not held.
bool OsIsHeld(const std::string& path);
// Opens an existing file (never through a link) and holds a shared flock on it until closed;
// OsLockConflict() when someone holds it exclusively for longer than another run's look at
// whether it is held (OsIsHeld) lasts.
TOsError OsHoldShared(const std::string& path, TOsHandle& handle);

// The facts of the mounted volume that holds an existing folder.
struct TOsVolumeFacts {
  std::string MountPoint;     // with a trailing "/"
  std::string FsType;         // as the mount table names it ("ext4", "vfat"...)
  uint64_t Device = 0;        // st_dev of the mount point
  int64_t FreeBytes = 0;      // available to an unprivileged user, capped at the largest int64
  bool FatSizeLimit = false;  // files stop at 4 GiB (FAT12/16/32)
  bool NoHoles = false;       // the file system cannot leave ranges of a file unallocated
  bool HolesUnknown = false;  // neither its type nor a scratch file told whether it keeps holes
};
// On Linux NoHoles comes from the file system the volume is (statfs, the mount table; for FUSE the
// daemon's subtype, udev's database or the first sectors of its device or file); where a FUSE
// volume names none, from a scratch file written at its start and end in the folder and removed
// again, once per volume (a folder that cannot be written tells nothing: holes are assumed, and
// HolesUnknown says that this is an assumption).
bool OsVolumeFacts(const std::string& folder, TOsVolumeFacts& facts);
// For tests: how many scratch files OsVolumeFacts has written to tell a volume's holes (0 on Windows).
int64_t OsHoleProbeCount();

// Whether the FUSE volume that holds the file open at handle serves the files of a folder
// (bindfs, mergerfs, a passthrough, a remote folder through sshfs) rather than a file system its
// daemon reads from a device or an image file: only a volume whose daemon (the process holding
// /dev/fuse for its connection) is a disk daemon known by its executable (ntfs-3g, lowntfs-3g,
// mount.exfat-fuse, fusefat, fuse2fs) does, whatever its mount's type, source or kind of device
// say (options a passthrough is given: "-o fsname=/dev/vda", "-o subtype=exfat", "-o blkdev").
// Where the daemon cannot be seen (another user's process, a kernel that numbers no connection),
// a mount of type fuseblk, one whose type names such a daemon (fuse2fs as "fuse.ext4"), or a
// plain "fuse" mount (ntfs-3g on an image file) whose source file such a daemon holds open does.
// Every other FUSE mount, and one that cannot be found, counts as serving a folder. source
// receives the mount's source as the mount table names it (empty where unknown). False on Windows.
bool OsFuseServesFolder(TOsHandle handle, std::string& source);

// The path made absolute and lexically normal (no ".", "..", doubled or trailing separators,
// except the root "/").
std::string OsFullPath(const std::string& path);
std::string OsParentPath(const std::string& path);
bool OsIsFolder(const std::string& path);

// A file is read-only when its owner may not write it.
bool OsIsReadOnly(const std::string& path, bool& readOnly);
// Gives the owner the write permission, or takes the write permission away from everyone.
bool OsSetWritable(const std::string& path, bool writable);

// The system's text for an error code.
std::string OsErrorText(TOsError code);
// The code that says "another process holds a lock on the file".
TOsError OsLockConflict();
// Whether OsOpenForReading's code says the path names no plain file, and what it names then:
// "a directory", "a block device", "a FIFO" and so on.
bool OsIsNotAFile(TOsError code);
std::string OsNotAFileKind(TOsError code);
bool OsIsInUse(TOsError code);
// What an error code means to a user who can act on it: a full volume, a missing file or folder,
// access refused (on Linux a read-only volume too). ocOther for every other code, and for a code
// whose text on this system is not its own (a code Windows knows no counterpart of).
enum TOsErrorCause : int32_t { ocOther, ocDiskFull, ocNotFound, ocAccessDenied };
TOsErrorCause OsErrorCause(TOsError code);

// Raises the limit of open files to its hard limit (a split disk or a batch may keep many open).
void OsRaiseOpenFileLimit();

// What a trim holds of the files of its source, from before its stamp until the last rename: a
// read lease on each file, taken on the very file its container reads (reopened through /proc;
// by name only where /proc is missing, and only when the name leads to that file: a file renamed
// over the name meanwhile is another file), the stamp of each taken on the container's handle,
// and the check that each name still leads to the file read.
//
// On Linux a program that holds a file open for writing (a shared writable mapping too) refuses
// the trim up front: a read lease taken on the container's handle and given up at once tells it
// (AskWriters), whatever became of the engine's signal, of /proc or of the name; it needs only a
// signal whose coming does no harm (the engine's, SIGIO at its default, or one ignored) for a
// writer that opens the file in that moment. Then a lease is kept on a handle of its own; a
// program that opens the file for writing while it is held breaks it, which counts as a write
// whether or not it then writes: a writer the file's times cannot show (pages of a mapping dirty
// already, a write in the same tick of a coarse clock) is seen that way. Its open waits only
// until the lease is given up: at once by the handler of the engine's real-time signal where that
// signal comes (one free signal is chosen; the threads may block it), else within the 10 ms tick
// of the thread that watches the leases held (a full queue of real-time signals sends SIGIO
// instead, which others may ignore or handle), so milliseconds in every case but two. A process
// whose every real-time signal other code handles and none is ignored keeps no lease
// (TakeReadLease), and gets what a FUSE file gets below. A stopped process gives up no lease
// unless it is told: on SIGTSTP (SIGTTIN, SIGTTOU), at their default, it gives every lease up
// before it stops (LeaseStops). Once continued, a paused trim is not thrown away: the leases are
// taken again, which asks the up-front question again (a program that holds a file open for
// writing by then refuses it, and the trim declines as for an open for writing), the stamps are
// compared as ever, and the kept blocks are read again; it declines only when something changed
// or another program holds the image. Once the copy of a replace took the image's name, a program
// that opened that name during a stop wrote into the copy: should the image have to be put back,
// the copy is deleted only when its stamps and leases show it unwritten (TCopyLeases), else both
// are kept and named. In a process group the kernel calls orphaned (started by setsid), the
// default stop is discarded: the leases are given up and taken again with no stop between, and
// nothing is said of a stop. SIGSTOP and a frozen cgroup cannot be caught, and a writer's open then
// waits until the process goes on or the system's lease-break time (45 s by default) passes. On a
// volume whose files others may write without this machine seeing the open (FUSE, network file
// systems, an overlay's layers) the lease sees only this machine's writers through that volume:
// there, as on a volume that grants no lease or a file of another user, the file is flushed to
// its device before the stamp (a mapping writer's next write then faults and moves its times) and
// the trim reads the kept blocks again against the checksums its copy took (ReadsAgain); a
// replace first waits out the tick of a coarse clock in which the file last changed
// (WaitOutTimeTick), so that its stamp shows a write later in that tick. A
// replace needs the up-front answer on every volume: where it cannot be had (no lease at all, or
// no signal whose coming does no harm), a program holding the file from before cannot be ruled
// out, and the image is not replaced; on a network volume the refusal says that it grants no
// lease. A network volume refuses a lease it cannot vouch for (NFS without a delegation, SMB
// without an oplock) as it refuses one for a writer: there a refusal is no answer, and a copy
// goes on with the kept blocks read again. On an overlay (overlayfs) the answer leaves out a program that opened the
// file of a layer beneath it (the upper folder's, as a container's host may), whose writes after the rename would be
// lost: a replace is refused there whatever the answer. So it is on a FUSE volume that serves the files of a folder
// (bindfs, mergerfs, a passthrough: wuFuseFolder), where a program that opened the folder's own file is unseen; a
// FUSE volume that reads a file system from a device or an image file (exfat-fuse, ntfs-3g, fusefat) has no other
// way to its files, and is replaced as before.
//
// On Windows the container's handle already shares no writing: what is held is that handle's
// file object, so that every open for writing fails for the whole trim, and nothing is broken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Swap.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Container.h"

class TSourceLeases {
 public:
  // Raises EDeclined (rkInUse) "X is in use by another program; the image was left as it is"
  // for the first file another program may write, and "X was replaced by another file while it
  // was being opened; nothing was changed: try again" when a name leads to another file than the
  // container reads ("X was moved or deleted while it was being opened; nothing was changed"
  // when to none). With inPlace, a file the up-front question cannot be asked of, or one on an
  // overlay, raises EDeclined (rkCannotSave) "X may be in use by another program, which cannot be
  // ruled out here; the image was left as it is: save a trimmed copy instead", with why in
  // brackets after "here" for a network volume, an overlay and a FUSE volume that serves a
  // folder (which a replace is refused on whatever the answer, as on an overlay).
  explicit TSourceLeases(const TContainer& source, bool inPlace = false);
  ~TSourceLeases();
  TSourceLeases(const TSourceLeases&) = delete;
  TSourceLeases& operator=(const TSourceLeases&) = delete;

  // The files as the container read them: their names, with stamps taken on its handles.
  const std::vector<TStampedFile>& Stamps() const { return stamps_; }
  // The path of the first file whose lease was broken since it was taken; empty when none. Leases
  // given up for a stop of the process (LeaseStops) are taken again first: a file another
  // program holds open for writing by then counts as broken, one it opened and closed again
  // meanwhile does not (its stamp, and the kept blocks read again, tell whether it was written).
  std::string BrokenFile() const;
  // The words for what BrokenFile found, ending with outcome (OpenedForWritingText).
  std::string BrokenText(const std::string& outcome) const;
  // Whether the kept blocks must be read again after the verification: some file has no lease,
  // its lease cannot see every writer, or the leases were given up for a stop meanwhile.
  bool ReadsAgain() const;
  // Gives up every lease (before a file is deleted: an open file deleted on some volumes lingers).
  void Release();

 private:
  // Takes the leases again once they were given up for a stop.
  void RenewAfterStop() const;

  std::vector<std::pair<std::string, int>> held_;
  std::vector<TStampedFile> stamps_;
  mutable bool readsAgain_ = false;
  mutable uint32_t stops_ = 0;  // LeaseStops() when the leases were last taken
};

// What a replace holds of the files of its trimmed copy from before the first of them takes a
// name of the image until the swap is decided: a handle on each (stamped), with a read lease on
// it where one can be had. A program that opens the image by its name once the copy took it
// writes into the copy; should the image then have to be put back, the copy is deleted only when
// WrittenFile finds none of its files written.
class TCopyLeases {
 public:
  // Never raises: a file that cannot be held counts as written.
  explicit TCopyLeases(const std::vector<std::string>& files);
  ~TCopyLeases();
  TCopyLeases(const TCopyLeases&) = delete;
  TCopyLeases& operator=(const TCopyLeases&) = delete;
  // The first file of the copy that may have been written since it was held: another size or
  // modification time, a lease broken by an open for writing, or, after a stop gave the leases up,
  // one that cannot be taken again (a program holds the file open for writing); empty when none.
  std::string WrittenFile() const;
  void Release();

 private:
  struct TWatched {
    std::string Path;
    std::unique_ptr<TImageFile> File;
    int Lease = -1;
    TFileStamp Stamp;
  };
  std::vector<TWatched> watched_;
  uint32_t stops_ = 0;
};

// For tests only: a hook called as the leases of a trim are about to be taken (after its source
// was opened and parsed), where another program's action can be put. Empty by default; one for
// the whole process, set and read under a lock.
void SetBeforeLeaseHookForTest(std::function<void()> hook);

// The text of a lease broken by a program that opened the file for writing: all that is known
// is the open, not whether it wrote. outcome ends it ("the image was left as it is and the copy
// deleted").
std::string OpenedForWritingText(const std::string& file, const std::string& outcome);

// Whether another program holds the file open for writing, by the test that refuses a trim up
// front (AskWriters); false where no lease can be had to tell (a network volume's refusal too).
// The file is opened for reading only, and nothing of it is written back.
bool HeldOpenForWriting(const std::string& path);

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
// before it stops (LeaseStops), and the trim declines once continued, in words that say it was
// stopped (StoppedText); SIGSTOP and a frozen cgroup cannot be caught, and a writer's open then
// waits until the process goes on or the system's lease-break time (45 s by default) passes. On a
// volume whose files others may write without this machine seeing the open (FUSE, network file
// systems, an overlay's layers) the lease sees only this machine's writers through that volume:
// there, as on a volume that grants no lease or a file of another user, the file is flushed to
// its device before the stamp (a mapping writer's next write then faults and moves its times) and
// the trim reads the kept blocks again against the checksums its copy took (ReadsAgain). A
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
#include <string>
#include <vector>

#include "engine/app/App.Swap.h"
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
  // The path of the first file whose lease was broken since it was taken, or given up for a stop
  // of the process (LeaseStops); empty when none.
  std::string BrokenFile() const;
  // Whether the process gave its leases up to be stopped since they were taken: then the first
  // file counts as broken, whoever opened it meanwhile.
  bool Stopped() const;
  // The words for what BrokenFile found, ending with outcome: an open for writing by another
  // program (OpenedForWritingText), or a stop (StoppedText).
  std::string BrokenText(const std::string& outcome) const;
  // Whether the kept blocks must be read again after the verification: some file has no lease,
  // or its lease cannot see every writer.
  bool ReadsAgain() const { return readsAgain_; }
  // Gives up every lease (before a file is deleted: an open file deleted on some volumes lingers).
  void Release();

 private:
  std::vector<std::pair<std::string, int>> held_;
  std::vector<TStampedFile> stamps_;
  bool readsAgain_ = false;
  uint32_t stops_ = 0;  // LeaseStops() before the first lease
};

// For tests only: a hook called as the leases of a trim are about to be taken (after its source
// was opened and parsed), where another program's action can be put. Empty by default; one for
// the whole process, set and read under a lock.
void SetBeforeLeaseHookForTest(std::function<void()> hook);

// The text of a lease broken by a program that opened the file for writing: all that is known
// is the open, not whether it wrote. outcome ends it ("the image was left as it is and the copy
// deleted").
std::string OpenedForWritingText(const std::string& file, const std::string& outcome);

// The text of leases given up because the trim was stopped while the file was being step
// ("copied", "replaced"): another program may have written to it meanwhile. outcome ends it.
std::string StoppedText(const std::string& file, const std::string& step, const std::string& outcome);

// Whether another program holds the file open for writing, by the test that refuses a trim up
// front (AskWriters); false where no lease can be had to tell (a network volume's refusal too).
// The file is opened for reading only, and nothing of it is written back.
bool HeldOpenForWriting(const std::string& path);

#include "engine/fs/Fs.Readers.h"

#include <mutex>

#include "engine/fs/Fs.Apfs.h"
#include "engine/fs/Fs.Btrfs.h"
#include "engine/fs/Fs.Encrypted.h"
#include "engine/fs/Fs.ExFat.h"
#include "engine/fs/Fs.Ext.h"
#include "engine/fs/Fs.Fat.h"
#include "engine/fs/Fs.Hfs.h"
#include "engine/fs/Fs.Ntfs.h"
#include "engine/fs/Fs.Swap.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/fs/Fs.Xfs.h"

// Each reader unit's header goes here. A reader header declares its one class object, for
// instance `extern const TNtfsReader NtfsReaderClass;`, and one line below registers it:
// `RegisterVolumeReader(&NtfsReaderClass);`.

void RegisterVolumeReaders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registration order decides the probe order among equal priorities: NTFS, FAT, exFAT,
    // swap, ext, APFS, XFS, Btrfs, HFS+, encrypted. The priorities move the encrypted reader
    // (1) and then FAT (2) to the end.
    RegisterVolumeReader(&NtfsReaderClass);
    RegisterVolumeReader(&FatReaderClass);
    RegisterVolumeReader(&ExFatReaderClass);
    RegisterVolumeReader(&SwapReaderClass);
    RegisterVolumeReader(&ExtReaderClass);
    RegisterVolumeReader(&ApfsReaderClass);
    RegisterVolumeReader(&XfsReaderClass);
    RegisterVolumeReader(&BtrfsReaderClass);
    RegisterVolumeReader(&HfsReaderClass);
    RegisterVolumeReader(&EncryptedReaderClass);
  });
}

/*
 * Fills the registry by calling each format's own register function in turn; the once flag lets
 * one thread do it while threads calling at the same moment wait until it is done.
 */
#include "engine/image/Image.Formats.h"

#include <mutex>

#include "engine/image/Image.Qcow2.h"
#include "engine/image/Image.Raw.h"
#include "engine/image/Image.Vdi.h"
#include "engine/image/Image.Vhd.h"
#include "engine/image/Image.Vhdx.h"
#include "engine/image/Image.Vmdk.h"
#include "engine/image/Image.VmdkSplit.h"

void RegisterContainerFormats() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterRawFormat();
    RegisterVhdxFormat();
    RegisterVhdFormat();
    RegisterVdiFormat();
    RegisterQcow2Format();
    RegisterVmdkFormat();
    RegisterVmdkSplitFormat();
  });
}

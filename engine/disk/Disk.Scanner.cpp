#include "engine/disk/Disk.Scanner.h"

void ScanPartitions(TDiskLayout& layout, TContainer& container) { layout = TDiskLayout{}; }
bool IsVolumeBootSector(const TParseBuffer& sector0) { return false; }
bool IsBitLockerBootSector(const TParseBuffer& sector) { return false; }

#include "engine/disk/Disk.Mbr.h"

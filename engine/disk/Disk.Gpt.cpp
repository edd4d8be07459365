#include "engine/disk/Disk.Gpt.h"

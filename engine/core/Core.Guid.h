// New random GUIDs for the ids that writers put into their outputs (disk ids, write ids, UUIDs).
#pragma once

#include "engine/core/Core.Buffer.h"

// Fills guid with a new random (version 4) GUID from the kernel's random source. False when the
// system cannot deliver random bytes; callers raise their own EIOError.
bool NewGuid(TGuid& guid);

// GUIDs: new random ones for the ids that writers put into their outputs (disk ids, write ids,
// UUIDs), their text form, and the big-endian layout some formats store them in.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/Core.Buffer.h"

// Fills guid with a new random (version 4) GUID from the kernel's random source. False when the
// system cannot deliver random bytes; callers raise their own EIOError.
bool NewGuid(TGuid& guid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidRegistryForm(const TGuid& guid);

// A GUID whose first three fields are stored big-endian (TParseBuffer::ReadGuid and PutGuid
// read and write the little-endian layout).
TGuid ReadGuidBe(const TParseBuffer& buffer, int64_t offset);
void PutGuidBe(TBytes& data, int64_t offset, const TGuid& guid);

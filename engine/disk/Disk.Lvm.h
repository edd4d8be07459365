// LVM2 physical-volume labels.
#pragma once

#include <cstdint>

#include "engine/core/Core.Buffer.h"
#include "engine/image/Image.Container.h"

// The first of the sectors 0..3 of the bytes that is whole in them and begins with "LABELONE";
// -1 when none.
int32_t FindLvmLabel(const TBytes& bytes);
bool HasLvmLabel(const TBytes& bytes);
// Reads 2048 bytes at offset through the container's checked read; false for a shorter range.
bool HasLvmLabelAt(TContainer& container, int64_t offset, int64_t length);

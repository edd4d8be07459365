// The owned children of a render box, in a compact list (8 bytes in the box; null for a box
// without children, every word of a page nearly always), with the box's payload for state only
// a box with children needs.
#pragma once

#include <memory>

#include "ui/orlix/dom/Orlix.CompactList.h"

template <class T, class TPayload = TOrlixNoPayload>
using TOrlixBoxList = TOrlixCompactList<std::unique_ptr<T>, TPayload>;

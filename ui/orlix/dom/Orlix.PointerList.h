// The children of an element: pointers it does not own, in a compact list (8 bytes in the
// element; null for a word or a space, which never has children).
#pragma once

#include "ui/orlix/dom/Orlix.CompactList.h"

template <class T>
using TOrlixPointerList = TOrlixCompactList<T*>;

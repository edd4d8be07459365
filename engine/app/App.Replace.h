// Replacing an image by its trimmed copy: the copy is written beside it under the temporary
// name, verified, and put in place through the durable renames of App.Swap, so that at every
// moment either the original or the verified copy can be found under a predictable name beside
// the image. Recovery (App.Recover) finishes or undoes a swap that a kill or a power cut
// interrupted.
#pragma once

#include <memory>
#include <string>

#include "engine/app/App.TrimDriver.h"

std::unique_ptr<TTrimReport> TrimInPlace(const std::string& path, const TTrimOptions& options, TProgressSink* sink);

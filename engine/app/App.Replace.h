// Replacing an image by its trimmed copy: the copy is written beside it under the temporary
// name, verified, and put in place through the durable renames of App.Swap, so that at every
// moment either the original or the verified copy can be found under a predictable name beside
// the image. Recovery (App.Recover) finishes or undoes a swap that a kill or a power cut
// interrupted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.TrimDriver.h"

// Why a trim in place would refuse the image whose disk is made of files (its path first), by the
// checks it makes before writing a byte: another name (a symbolic or hard link), a file or folder
// that cannot be changed, an owner it could not keep, a name too long. The trim's own kind,
// obstacle, subject and message; empty when none of them stands in the way. A program holding
// the image is not looked for.
TInPlaceRefusal InPlaceRefusal(const std::string& path, const std::vector<std::string>& files);
std::unique_ptr<TTrimReport> TrimInPlace(const std::string& path, const TTrimOptions& options, TProgressSink* sink);
// Test hook, called by TrimInPlace with the image's path once its first look at the image passed,
// right before the image is opened to be read. Empty by default.
void SetOpenHookForTest(std::function<void(const std::string& path)> hook);

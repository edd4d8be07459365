// The entry points that write a trimmed copy: under a new name, or over an existing output
// through a safe swap. Every output is written under a temporary name beside its target and
// only renamed into place once it is finished, flushed and verified. The driver they share is
// App.TrimDriver; the trim in place of the image itself is App.Replace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.TrimDriver.h"

// Writes a trimmed copy to a path where no output exists yet.
std::unique_ptr<TTrimReport> TrimToFile(const std::string& sourcePath, const std::string& outputPath,
                                        const TTrimOptions& options, const std::string& finalName, TProgressSink* sink);
// Writes a trimmed copy in place of an existing output image, through a safe swap.
std::unique_ptr<TTrimReport> TrimOverExisting(const std::string& sourcePath, const std::string& outputPath,
                                              const TTrimOptions& options, TProgressSink* sink);
// The first file of the source disk that one of the existing paths is (by identity, so other
// spellings and hard links are caught); empty when none.
std::string FindOverwrittenSourceFile(TContainer& source, const std::vector<std::string>& paths);

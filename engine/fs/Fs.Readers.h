// The one place that registers the file-system readers, in the order their probes are tried
// among readers of equal priority.
#pragma once

// Registers every file-system reader once (later calls do nothing). Call it before the first
// volume is mapped.
void RegisterVolumeReaders();

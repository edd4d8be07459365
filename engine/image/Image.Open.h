// Turning a path into an open container: the format is found by the signatures of the
// registered formats, by a format the caller names, or, for a file no format recognises, by an
// extension that marks a raw image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/image/Image.Container.h"

// The extensions that mark a raw image: ".img", ".raw", ".dd", ".bin".
bool HasRawExtension(const std::string& fileName);
// cfRaw for a raw extension, else the format whose display name is the extension (any case),
// else cfAuto.
TContainerFormat FormatFromExtension(const std::string& fileName);

// The classes are the registry unless a caller passes a list of its own.
const TContainerClass* FindContainerClass(TContainerFormat format, TImageFile& file,
                                          const TContainerClasses& classes = ListContainers());
const TContainerClass* DetectContainerClass(const std::string& name, TContainerFormat format, TImageFile& file,
                                            const TContainerClasses& classes = ListContainers());

// Opens the image read-only and constructs its container, which owns the file; cfAuto detects.
// Nothing stays open when it raises.
std::unique_ptr<TContainer> OpenImage(const std::string& fileName, TContainerFormat format);

// A file with a raw extension is listed as a disk only when it looks like one: its size is a
// whole number of 512-byte sectors and at least kMinRawImageBytes, and another format's
// signature, the boot signature of an MBR or boot sector, or the head test says so. The head test
// sees the first kRawHeadBytes (or the whole file, when shorter) and is given by the volume layer
// (volume managers' labels, file-system probes), which this layer does not know. Raises what
// opening and reading the file raise.
constexpr int64_t kMinRawImageBytes = 1048576;
constexpr int32_t kRawHeadBytes = 0x11000;
using TDiskHeadTest = bool (*)(const TParseBuffer& head);
bool IsRawDiskImage(const std::string& path, TDiskHeadTest headTest);

// For a name like a piece of a disk kept in several files ("disk-s001.vmdk"), the name its
// descriptor would have ("disk.vmdk"); false for other names.
bool PieceDescriptorOf(const std::string& fileName, std::string& descriptor);
// Whether the file is the text descriptor of a VMDK disk kept in several files (its first 21
// bytes are "# Disk DescriptorFile").
bool IsDiskDescriptor(const std::string& fileName);
// The plain file names (no folder part) of the extents that a VMDK descriptor file names beside
// itself, as stored and, where the descriptor declares another encoding, decoded too. Empty when
// the file is no readable descriptor: a caller only uses it to leave out what belongs to a disk.
std::vector<std::string> DescriptorExtentNames(const std::string& fileName);

// Turning a path into an open container: the format is found by the signatures of the
// registered formats, by a format the caller names, or, for a file no format recognises, by an
// extension that marks a raw image.
#pragma once

#include <memory>
#include <string>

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

// Whether the file is the text descriptor of a VMDK disk kept in several files (its first 21
// bytes are "# Disk DescriptorFile").
bool IsDiskDescriptor(const std::string& fileName);

/*
 * Decides which container class should read a file and hands the opened file to it. Detection lets
 * the probes speak first and consults the name only when none of them matches, so a misleading
 * extension cannot override a signature. The probes and the container it creates share one open
 * file. The remaining functions help a caller list disks: they judge whether a raw file looks like
 * one and which files belong to a VMDK descriptor.
 */
#include "engine/image/Image.Open.h"

#include <algorithm>

#include "engine/core/Core.Ascii.h"
#include "engine/image/Image.Raw.h"
#include "engine/image/Image.Vmdk.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

const char* const RawExtensions[] = {".img", ".raw", ".dd", ".bin"};

// The extension of the file name's last component, from its last dot, dot included.
std::string ExtensionOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of(kPathSeparators);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last component belongs to a folder: in "a.b/disk" the dot is at 1 and the
  // name starts at 4, so there is no extension.
  if (dot == std::string::npos || dot < start) return std::string();
  return fileName.substr(dot);
}

}  // namespace

bool HasRawExtension(const std::string& fileName) {
  const std::string ext = AsciiLower(ExtensionOf(fileName));
  for (const char* raw : RawExtensions) {
    if (ext == raw) return true;
  }
  return false;
}

TContainerFormat FormatFromExtension(const std::string& fileName) {
  if (HasRawExtension(fileName)) return cfRaw;
  const std::string ext = ExtensionOf(fileName);
  TContainerFormat format = cfAuto;
  // The empty test must come first, since substr(1) throws on an empty string.
  if (!ext.empty() && TryParseFormatName(ext.substr(1), format)) return format;
  return cfAuto;
}

// Several classes may share a format, so one whose probe accepts the file wins; otherwise the
// first of that format is returned, and null means that the list has none.
const TContainerClass* FindContainerClass(TContainerFormat format, TImageFile& file, const TContainerClasses& classes) {
  const TContainerClass* first = nullptr;
  for (const TContainerClass* cls : classes) {
    if (cls->Format() != format) continue;
    if (cls->Probe(file)) return cls;
    if (!first) first = cls;
  }
  return first;
}

const TContainerClass* DetectContainerClass(const std::string& name, TContainerFormat format, TImageFile& file,
                                            const TContainerClasses& classes) {
  if (format != cfAuto) {
    // A named format is not second-guessed: its constructor says what is wrong with the file.
    if (const TContainerClass* cls = FindContainerClass(format, file, classes)) return cls;
    throw EDeclined(rkUnsupported, "%s: %s images are not supported yet", name, ContainerFormatName(format));
  }
  for (const TContainerClass* cls : classes) {
    if (cls->Probe(file)) return cls;
  }
  const TContainerFormat byName = FormatFromExtension(name);
  // Raw is accepted on the extension alone, even when the caller's list holds no raw class.
  if (byName == cfRaw) return &RawContainerClass();
  if (byName == cfAuto) throw EDeclined(rkNotImage, "%s: no recognised container signature", name);
  if (!FindContainerClass(byName, file, classes)) {
    throw EDeclined(rkUnsupported, "%s: %s images are not supported yet", name, ContainerFormatName(byName));
  }
  // A copy cut short to nothing, or a fixed VHD (whose one header is its last sector) cut short
  // at all, is known only by its name.
  if (file.Size() == 0) {
    throw TruncatedFile(file,
                        Fmt("the extension says %s but nothing of the file is left", ContainerFormatName(byName)));
  }
  if (byName == cfVhd) {
    throw EDeclined(rkNotImage,
                    "%s: the extension says VHD but the file carries no VHD signature; a fixed VHD keeps its one "
                    "header in its last 512 bytes, so the file may be truncated",
                    name);
  }
  throw EDeclined(rkNotImage, "%s: the extension says %s but the file carries no %s signature", name,
                  ContainerFormatName(byName), ContainerFormatName(byName));
}

std::unique_ptr<TContainer> OpenImage(const std::string& fileName, TContainerFormat format) {
  std::unique_ptr<TImageFile> file = TImageFile::Open(fileName);
  const TContainerClass* cls = DetectContainerClass(fileName, format, *file);
  // The class is never null here, because detection either returns one or throws; on a throw the
  // local pointer still owns the file and closes it.
  return cls->Create(std::move(file));
}

bool IsRawDiskImage(const std::string& path, TDiskHeadTest headTest) {
  auto file = TImageFile::Open(path);
  if (file->Size() % 512 != 0 || file->Size() < kMinRawImageBytes) return false;
  for (const TContainerClass* cls : ListContainers()) {
    // Raw classes are passed over because the question here is whether some other format's
    // signature is present.
    if (cls->Format() != cfRaw && cls->Probe(*file)) return true;
  }
  // The minimum is taken in 64 bits before narrowing, so a file of several GiB cannot overflow the
  // 32-bit count.
  const auto n = static_cast<int32_t>(std::min<int64_t>(file->Size(), kRawHeadBytes));
  TBytes head(static_cast<size_t>(n));
  file->Read(0, head.data(), n);
  if (n >= 512 && head[510] == 0x55 && head[511] == 0xAA) return true;
  // The buffer is moved away here, so the signature bytes have to be tested before this.
  return headTest(TParseBuffer("Volume boot sector", std::move(head), 0));
}

bool PieceDescriptorOf(const std::string& fileName, std::string& descriptor) {
  return PieceDescriptorName(fileName, descriptor);
}

bool IsDiskDescriptor(const std::string& fileName) { return IsVmdkDescriptorFile(fileName); }

std::vector<std::string> DescriptorExtentNames(const std::string& fileName) {
  // A descriptor is a few lines; one that does not fit in this much is no disk worth reading.
  constexpr int64_t kMostRead = 1048576;
  std::vector<std::string> names;
  if (!IsVmdkDescriptorFile(fileName)) return names;
  std::string text(static_cast<size_t>(kMostRead), '\0');
  int64_t got = 0;
  // A full buffer may mean that more text follows, so even a file of exactly 1048576 bytes is
  // refused.
  if (OsReadHead(fileName, text.data(), kMostRead, got) != 0 || got <= 0 || got >= kMostRead) return names;
  text.resize(static_cast<size_t>(got));
  // Without a NUL, find gives npos, the largest size_t, and the length stays; with 600 bytes read
  // and a NUL at 400, 400 remain.
  text.resize(std::min(text.size(), text.find('\0')));
  try {
    TVmdkDescriptor d(text);
    d.ParseExtents();
    for (const TVmdkExtent& e : d.Extents()) {
      if (e.FileName.empty() || e.FileName.find_first_of(kPathSeparators) != std::string::npos) continue;
      names.push_back(e.FileName);
      std::string decoded;
      if (d.DecodeFileName(e.FileName, decoded) && decoded != e.FileName) names.push_back(decoded);
    }
  } catch (const std::exception&) {
    // Names gathered before the failure are dropped, so a caller never gets part of a list.
    names.clear();
  }
  return names;
}

#include "engine/app/App.Trim.h"

#include <functional>

#include "engine/app/App.OutputName.h"
#include "engine/app/App.Recover.h"
#include "engine/app/App.Swap.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vmdk.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

void RefuseOverwrite(TContainer& source, const std::vector<std::string>& paths) {
  std::string file = FindOverwrittenSourceFile(source, paths);
  if (!file.empty()) {
    throw EDeclined(rkInTheWay,
                    "The output would overwrite %s, a file of the disk being trimmed; choose another name or folder",
                    file);
  }
}

void CheckReplaceable(const std::string& path) {
  if (IsFileReadOnly(path)) {
    throw EDeclined(rkInTheWay, "%s is read-only and is not replaced; clear that, or save the copy elsewhere", path);
  }
  TOsError e = OsCheckExclusive(path);
  if (e != 0) RaiseFileErrorCode("replace", path, e);
}

// The path of a file of the output once it is in place, for a path under the temporary name.
std::string NamingOutput(std::string text, const std::string& tmp, const std::string& output) {
  const size_t slash = output.find_last_of(kPathSeparators);
  const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  for (const auto& [from, to] : {std::pair{InFolder(tmp, ""), folder}, std::pair{tmp, output}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// A copy is written under a temporary name that the user never gave: an error on the way names
// the output instead, with the same class, reason and facts.
template <typename E>
[[noreturn]] void RaiseNamingOutput(const E& e, const std::string& tmp, const std::string& output) {
  throw WithFacts(E(e.Kind(), NamingOutput(e.what(), tmp, output)), e.Facts());
}

template <typename F>
auto NamingOutputOnError(const std::string& tmp, const std::string& output, F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const ECancelled&) {
    throw;
  } catch (const EVerifyFailed& e) {
    RaiseNamingOutput(e, tmp, output);
  } catch (const EDeclined& e) {
    RaiseNamingOutput(e, tmp, output);
  } catch (const EIOError& e) {
    RaiseNamingOutput(e, tmp, output);
  } catch (const EParseError& e) {
    RaiseNamingOutput(e, tmp, output);
  } catch (const EPnxError& e) {
    RaiseNamingOutput(e, tmp, output);
  }
}

// A copy that is in place under its own name: no longer marked, readable as a new file would be
// (it was private while written), and no longer held.
void FinishCopy(TTrimReport& report) {
  for (const auto& f : report.Rebuild.OutputFiles) {
    OsSetDefaultMode(f);
    OsRemoveMark(f);
  }
  report.Hold.reset();
  // The copy is in place: what the source's writers do now changes nothing of it.
  if (report.Leases) report.Leases->Release();
}

// A stop asked for after the last progress report, while the verification's last steps waited
// (on a drive that did not answer), is honoured before the copy takes its name.
bool StoppedMeanwhile(const TProgressSink* sink) { return sink && sink->Stopped(); }

}  // namespace

std::string FindOverwrittenSourceFile(TContainer& source, const std::vector<std::string>& paths) {
  std::vector<TFileIdentity> ids;
  for (const auto& p : paths) {
    TFileIdentity id;
    if (!p.empty() && GetFileIdentity(p, id)) ids.push_back(id);
  }
  for (const auto& f : source.FileNames()) {
    TFileIdentity id;
    if (!GetFileIdentity(f, id)) continue;
    for (const auto& other : ids) {
      if (other == id) return f;
    }
  }
  return std::string();
}

std::unique_ptr<TTrimReport> TrimToFile(const std::string& sourcePath, const std::string& outputPath,
                                        const TTrimOptions& options, const std::string& finalName,
                                        TProgressSink* sink) {
  std::unique_ptr<TContainer> source = OpenTrimSource(sourcePath, options);
  RefuseOverwrite(*source, {outputPath, finalName});
  // Resolved by the output's name: the temporary name it is written under tells no format.
  const TOutputTarget target = ResolveTarget(*source, outputPath, finalName, options, false);
  target.WriterOrRaise();
  TOutputName name(outputPath, target);
  name.KeepRecord(CopyFactsFor(*source, target, options));
  const std::string& tmp = name.Temp();
  std::unique_ptr<TTrimReport> report = name.Write([&](const std::function<void()>& prepare) {
    return NamingOutputOnError(tmp, outputPath,
                               [&]() { return TrimToTarget(*source, target, options, sink, prepare); });
  });
  source.reset();
  if (StoppedMeanwhile(sink)) {
    name.Discard(*report);
    throw ECancelled("Stopped");
  }
  name.Place(*report);
  FinishCopy(*report);
  return report;
}

std::unique_ptr<TTrimReport> TrimOverExisting(const std::string& sourcePath, const std::string& outputPath,
                                              const TTrimOptions& options, TProgressSink* sink) {
  const std::string tmp = outputPath + kTempSuffix;
  std::unique_ptr<TContainer> source = OpenTrimSource(sourcePath, options);
  RefuseOverwrite(*source, {outputPath, tmp});
  CheckReplaceable(outputPath);
  RecoverInterruptedTrim(outputPath);
  std::vector<std::string> existing = {outputPath};
  if (IsVmdkDescriptorFile(outputPath)) {
    try {
      existing = OpenImage(outputPath, cfAuto)->FileNames();
    } catch (const std::exception& e) {
      throw EDeclined(
          rkInTheWay,
          "%s is a split disk that cannot be read (%s); delete it and its pieces first, or save the copy elsewhere",
          outputPath, e.what());
    }
    for (size_t i = 1; i < existing.size(); ++i) CheckReplaceable(existing[i]);
  }
  const std::vector<std::string> existingNames = PieceNamesOf(outputPath, existing);
  const std::vector<TStampedFile> stamps = StampFiles(existing);
  RefuseOverwrite(*source, existing);
  // A disk of several files is replaced piece by piece from a temporary folder.
  const TOutputTarget target = ResolveTarget(*source, outputPath, outputPath, options, existing.size() > 1);
  TOutputName name(outputPath, target, TOutputName::kOverExisting);
  name.KeepRecord(CopyFactsFor(*source, target, options));
  const bool split = target.InTempFolder;
  std::unique_ptr<TTrimReport> report = name.Write([&](const std::function<void()>&) {
    return NamingOutputOnError(tmp, outputPath, [&]() {
      return split ? TrimToTempFolder(*source, target, existingNames, options, sink)
                   : TrimToTarget(*source, target, options, sink, nullptr);
    });
  });
  source.reset();
  // The file being replaced may be a disk some program uses: it must be as it was and free.
  THeldFiles held;
  try {
    held.HoldUnchanged(stamps, "it was left as it is and the copy deleted");
  } catch (...) {
    name.Discard(*report);
    throw;
  }
  // The new file takes the place of the old one with its owner, mode and attributes where this
  // process may give them; else it is readable as a new file would be.
  for (size_t i = 0; i < report->Rebuild.OutputFiles.size(); ++i) {
    std::string what;
    const std::string& from = i < existing.size() ? existing[i] : existing[0];
    if (OsCopyFileMeta(from, report->Rebuild.OutputFiles[i], what) != 0)
      OsSetDefaultMode(report->Rebuild.OutputFiles[i]);
  }
  RetieMark(report->Rebuild.OutputFiles[0], stamps);
  name.PlaceOver(*report, existingNames, stamps, held);
  FinishCopy(*report);
  return report;
}

// What the desktop program remembers between runs: the interface language, the main window's
// size and state, the image list's sort order and the trim dialog's choices. They live in
// "palinx.ini" in the settings folder (PALINX_CONFIG_DIR, else the per-user folder).
//
// The file is a plain INI text: sections General, Window, List, Trim (and Dialogs) in that order, keys in the
// order of the fields below, "key=value" lines ended by CR LF, booleans written 1 or 0. Reading
// is lenient: a boolean is true only when its value begins with "1" ("10" is true, "yes" is
// false), a number that does not parse and a missing key or section keep the field's current
// value, so a missing or unreadable file leaves the defaults. Qt's QSettings is not used: it
// reorders keys, turns [General] into the root group and splits values at commas (a folder
// name may hold one).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/App.TrimDriver.h"

class TSettings {
 public:
  // [General]
  std::string Language;  // a section of the translation table; empty follows the user's locale
  // [Window], sizes in pixels at 96 DPI; 0 or less means none stored
  int32_t Width = 0;
  int32_t Height = 0;
  bool Maximised = false;
  // [List]
  int32_t SortColumn = -1;  // a TListColumn of the image list; -1 unsorted
  bool SortDescending = false;
  // [Trim]
  bool Replace = true;
  std::string OutputFolder;  // empty writes each copy beside its image
  bool DiscardPageAndSwap = false;
  bool DiscardHibernation = false;
  bool Verify = true;
  // The images a trim in place was queued for or running in and that may still hold its
  // leftovers: the next start lists again those with a leftover beside them, so that Clean Up is
  // offered. Written (as "TrimsInPlace", the paths joined by ";", each "%", ";" and byte below
  // 33 as "%XX") only when there are any, so the file of a program without them is unchanged.
  std::vector<std::string> TrimsInPlace;
  // [Dialogs]: the folder Add Files, Add Folder and Save Report (in that order) were left in, and
  // whether each showed the detail view, saved as each closes, so that they start there after a
  // restart. The section is written only once one is known, as "AddFilesFolder",
  // "AddFolderFolder", "SaveReportFolder" (each written as TrimsInPlace's paths are) and
  // "AddFilesDetail"..., so the file of a program that showed none is unchanged.
  std::array<std::string, 3> DialogFolders;
  std::array<bool, 3> DialogDetail{};

  // Reads palinx.ini; any failure to open or read it is swallowed and keeps the current values.
  // Only the settings folder's own error ("Cannot tell where this user's settings are kept...")
  // reaches the caller.
  void Load();
  // Makes the settings folder and saves the file safely (".tmp" then rename). Never raises;
  // false leaves the previous file as it was. With Unsaved, nothing is written and false returned.
  bool Save() const;
  // The settings were not read, as their folder was in a home folder that did not answer at the
  // start: what the user sets in this run is kept until it ends, and the file, as the home may
  // hold it, is never written over with the defaults this run started with.
  bool Unsaved = false;

  TDiscardChoice DiscardChoice() const;
  TTrimOptions TrimOptions() const;

  // The file's text, and reading one; Load and Save are these plus the file.
  std::string ToIniText() const;
  void ReadIniText(const std::string& text);
};

// The page file and swap share one choice; hibernation has its own.
TDiscardChoice PackDiscardChoice(bool pageAndSwap, bool hibernation);

// The one instance, made with the defaults on first use.
TSettings& Settings();

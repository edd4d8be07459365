// Stand-ins for the program's shared services (settings, translation, the dark test, opening
// links and folders) that the windows use until the services library is in place: the same names
// and fields, and no more than the windows call. This folder goes away when that library lands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/app/App.TrimDriver.h"

namespace pnx_interim {

class TSettings {
 public:
  std::string Language;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Maximised = false;
  int32_t SortColumn = -1;
  bool SortDescending = false;
  bool Replace = true;
  std::string OutputFolder;
  bool DiscardPageAndSwap = false;
  bool DiscardHibernation = false;
  bool Verify = true;

  void Load();
  bool Save();
  TDiscardChoice DiscardChoice() const;
  TTrimOptions TrimOptions() const;
};

extern TSettings Settings;

TDiscardChoice PackDiscardChoice(bool pageAndSwap, bool hibernation);

// The translation of an English text of the interface.
std::string Tr(const std::string& text);
// The sections of the translation table, sorted, and the one in use.
std::vector<std::string> ListLanguages();
std::string CurrentLanguageName();

// Dark when the button face colour has a luminance below 128 (of 255): every HTML view and list
// bar follows it. (The tree control has a test of its own on the window colour.)
bool IsGuiDark();
bool OpenUrl(const std::string& url);
void ShowFileInFolder(const std::string& path);

// The short message-box calls; the texts come translated.
void ShowError(const std::string& text);
void ShowInformation(const std::string& text);
void ShowWarning(const std::string& text);
void ShowErrorWithDetail(const std::string& format, const std::vector<std::string>& args, const std::string& detail);
bool AskQuestion(const std::string& text, const std::string& first, const std::string& second);
bool AskQuestionFmt(const std::string& format, const std::vector<std::string>& args, const std::string& first,
                    const std::string& second);
// Hands the message boxes their translation, link handler and extra style; called once at start.
void InitCommonServices();

}  // namespace pnx_interim

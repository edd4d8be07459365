// The program's message boxes: a modal window whose message is HTML (bold text, links, lists,
// code) with an SVG picture per kind, and optional radio options, edit fields, one check box and
// any number of buttons. It answers with the button that closed it and the state of its inputs.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/GUI.Common.h"

constexpr int kBoxKindCount = 16;

using TBoxStrings = std::vector<std::string>;

struct TBoxInput {
  std::string Caption;  // empty: no label
  std::string Value;
  bool Password = false;
};
using TBoxInputs = std::vector<TBoxInput>;

struct TBoxSpec {
  TBoxKind Kind = bkPlain;
  std::string Caption;
  std::string Text;  // HTML
  std::string Icon;  // an image source replacing the kind's picture
  TBoxStrings Radios;
  TBoxInputs Inputs;
  std::string CheckBox;
  TBoxStrings Buttons;
  int32_t DefaultButton = -1;
  int32_t CancelButton = -1;
  int32_t Radio = 0;
  bool Checked = false;
};

struct TBoxResult {
  int32_t Button = -1;
  int32_t Radio = -1;
  TBoxStrings Values;
  bool Checked = false;
};

struct TBoxSetup {
  std::string Caption;
  std::function<std::string(const std::string&)> Translate;
  std::function<void(const std::string&)> OnLink;
  uint8_t Scheme = 0;  // 0 from the window's colours, 1 light, 2 dark
  std::string ExtraCss;
  std::array<std::string, kBoxKindCount> Icons;
  std::string ButtonSuffix;
};
extern TBoxSetup BoxSetup;

// Asked before a button other than the cancel button closes the box; false keeps it open and
// shows ErrorText (or a default text) and focuses edit field FocusIndex.
using TBoxValidate = std::function<bool(const TBoxResult& result, std::string& errorText, int32_t& focusIndex)>;

void InitBoxSpec(TBoxSpec& boxDef, TBoxKind kind, const std::string& caption, const std::string& text);
void ShowBox(TBoxResult& result, const TBoxSpec& boxDef, const TBoxValidate& validate = nullptr);
std::string BoxTr(const std::string& s);
// Makes these boxes the program's TBoxHost and hands them the translation hook, the link handler
// and the extra style sheet of the common services; once, before the first window.
void InstallMessageBoxes();

// The buttons a boxDef shows and which of them Enter and Escape press.
struct TBoxButtons {
  TBoxStrings Captions;
  int32_t Default = 0;
  int32_t Cancel = 0;
};
TBoxButtons ResolveBoxButtons(const TBoxSpec& boxDef);
// "[OK]  [Cancel]": captions without accelerator marks, two blanks between, none at the end.
std::string BoxButtonLine(const TBoxStrings& captions);
// The picture name a kind registers ("msgbox-error"); empty for bkPlain.
std::string BoxIconName(TBoxKind kind);

class TGuiHtmlView;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;

class TfmBox : public QDialog {
 public:
  TfmBox(const TBoxSpec& boxDef, TBoxValidate validate, QWidget* owner);
  int Execute();
  // Sizes the box to its message and controls, as Execute does before showing it.
  void Prepare() { DoLayout(); }
  const TBoxResult& Result() const { return result_; }
  // What Ctrl+C copies: the selected text of the message, else the whole box as text.
  std::string CopyText();
  void ClickButton(int32_t index);
  TGuiHtmlView* Body() { return body_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;
  void closeEvent(QCloseEvent* e) override;

 private:
  std::string BodyHtml() const;
  void RenderBody();
  void DoLayout();
  void CollectResult(int32_t button);
  void SetError(const std::string& text);

  TBoxSpec boxDef_;
  TBoxValidate validate_;
  TBoxButtons buttons_;
  TGuiHtmlView* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<QRadioButton*> radios_;
  std::vector<QLabel*> labels_;
  std::vector<QLineEdit*> edits_;
  QCheckBox* check_ = nullptr;
  std::vector<QAbstractButton*> buttonWidgets_;
  std::string iconHtml_;
  std::string errorText_;
  bool closingByButton_ = false;
  TBoxResult result_;
};

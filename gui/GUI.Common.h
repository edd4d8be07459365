// Services every window of the desktop program uses: the short message-box calls, the dark test
// that decides the colours of HTML views and list bars, the switch into dark mode at start,
// opening web pages, showing a file in its folder, and translating a form's texts.
//
// The message box itself lives in its own unit. It registers itself here as the TBoxHost, and
// takes the translation hook, link handler and extra style sheet (TranslateHook, OpenUrl,
// kBoxExtraCss) from here. Until a host is set, every box call answers as if closed (the last
// button, or false).
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Core.Errors.h"

class QObject;
class QWidget;
class TBaseBriselTree;

enum TBoxKind : int32_t {
  bkInformation,
  bkWarning,
  bkError,
  bkQuestion,
  bkSuccess,
  bkSecurity,
  bkPassword,
  bkDelete,
  bkUpdate,
  bkStop,
  bkTip,
  bkNotification,
  bkSave,
  bkSettings,
  bkAdd,
  bkPlain
};

// Colour schemes of the HTML views (the values the view control takes).
constexpr int32_t kSchemeLight = 1;
constexpr int32_t kSchemeDark = 2;

// What a short box call asks of the message box: its kind, the message as HTML, the button
// captions (empty: the box's own "OK"), the buttons Enter and Escape press (-1 automatic) and
// the colour scheme.
struct TBoxRequest {
  TBoxKind Kind = bkInformation;
  std::string Html;
  std::vector<std::string> Buttons;
  int32_t DefaultButton = -1;
  int32_t CancelButton = -1;
  int32_t Scheme = kSchemeLight;
};

class TBoxHost {
 public:
  virtual ~TBoxHost() = default;
  // Shows the box modally; the index of the chosen button (the cancel button when closed).
  virtual int32_t ShowBox(const TBoxRequest& request) = 0;
  virtual bool IsBoxShowing() const = 0;
};
// The host is not owned; nullptr removes it.
void SetBoxHost(TBoxHost* host);

// The style of a box's detail paragraph.
extern const char* const kBoxExtraCss;  // ".detail{margin-top:8px;font-size:90%;opacity:.7}"

// Plain text to HTML: escaped, line breaks become <br> (the view control's TextToHtml).
std::string BoxText(const std::string& text);
// The HTML with a break opportunity (<wbr>) after every 20 characters of a word longer than 40
// (a path, a long name, a sentence in a language that puts no spaces between words), so that a box
// wraps it at its edge instead of cutting it off. A break that would start a line with a closing
// mark (。 、 ） 」 ！ ？ …) or end one with an opening bracket (「 （ …) moves back, so
// that the character before the mark goes with it. Tags and character references are left whole;
// shorter words are left as they are.
std::string BreakLongWords(const std::string& html);
// A format filled with its arguments: literal text as BoxText, each argument escaped and bold.
std::string BoxFormat(std::string_view format, std::initializer_list<TFmtArg> args);
// A plain text (a file's name, a hint that holds one) as a tool tip must show it. The toolkit takes
// a tool tip whose first tag names an element for markup, and in markup drops what looks like a
// tag, reads "&" and collapses runs of spaces: so such a tool tip goes as markup that shows the
// text as it is (escaped, its spaces and line breaks kept, each line whole as in a plain tool tip,
// which the toolkit's wrapping of markup would break into a narrow column). Any other goes as it
// is. Either way a line longer than 80 characters is broken at a space first (one space becomes
// the break; a word longer than that stays whole): the toolkit itself wraps a plain tip only where
// it is wider than the screen, so that on a wide screen a long hint would run across all of it.
std::string ToolTipText(const std::string& plain);

// The short calls. Texts are translated by the callers.
int32_t ShowHtmlBox(TBoxKind kind, const std::string& html, const std::vector<std::string>& buttons);
void ShowError(const std::string& text);
void ShowInformation(const std::string& text);
void ShowWarning(const std::string& text);
// The formatted message, then the detail (a full stop added unless it ends in . ! or ?) in a
// "detail" paragraph; an empty detail adds none.
void ShowErrorWithDetail(std::string_view format, std::initializer_list<TFmtArg> args, const std::string& detail);
std::string ErrorWithDetailHtml(std::string_view format, std::initializer_list<TFmtArg> args,
                                const std::string& detail);
// True when the first button was chosen; Enter picks the first, Escape the second.
bool AskQuestion(const std::string& text, const std::string& first, const std::string& second);
bool AskQuestionFmt(std::string_view format, std::initializer_list<TFmtArg> args, const std::string& first,
                    const std::string& second);
bool IsBoxShowing();

// The dark test: the application palette's button colour has a luminance (299 R + 587 G + 114 B)
// below 128000. Dark mode turns the palette dark, so the test follows it.
bool IsDarkTheme();
int32_t ViewColorScheme();  // kSchemeDark when dark, else kSchemeLight
// Once, before the first window: when the desktop is dark (see platform/DarkMode.h) the whole
// application turns to the dark scheme. Never raises.
void SwitchToDarkMode();

// Opens a web address or document with the desktop's handler; true when handed over. When the
// desktop finds no handler only after that, ShowCannotOpen tells so.
bool OpenUrl(const std::string& url);
// The client rectangle of a top-level window of the given client size, made smaller where the
// window with its frame would not fit the work area of the screen it opens on, and centred in
// that work area. The frame is the window manager's when the window
// has been shown, else an allowance for a title bar and borders.
QRect FitToWorkArea(const QWidget* window, QSize size);
// Where a window's frame goes within a work area: moved the least it must to lie inside; a frame
// larger than the area keeps its top left corner in it.
QRect PlaceInWorkArea(const QRect& frame, const QRect& work);
// The frame to reckon a window's place with: the one the toolkit or the window system reported,
// when it is one, else the allowance. A frame of no width (not framed yet) is none, and so is one
// with a negative side: the toolkit may read the frame while the window manager is still putting
// it around the window (the frame 1x1, the window not yet inside it), and keeps that until the
// manager's next move; a dialog centred with it would have its corner in the owner's middle.
QMargins UsableFrame(const QMargins& reported, const QMargins& allowance);
// Where the client area of a window with this frame goes: the frame centred on `centreOn` (its
// owner's frame) when given, then moved the least it must to lie within the work area.
QPoint PlacedClientPos(const QRect& client, const QMargins& frame, const QRect& work,
                       const std::optional<QRect>& centreOn);
// Keeps every top-level window and dialog of the program within the work area of the screen it
// opens on, from when its final size is known on: after it is shown, whenever it grows, and once
// more when its first paint shows that the window manager's frame is known, and then, for a few
// seconds at most, until the window system reports it in its place. A window larger than
// the room is made smaller where its minimum size gives way (which is lowered to the room); a
// fixed-size one is moved so its top left corner stays in reach. A dialog is put back whenever
// it is moved out; a main window the user moved keeps its place until it grows. Installed once
// on the application.
void KeepWindowsOnScreen();
// OpenUrl, and an error box that names the target when no handler took it.
void OpenOrSay(const std::string& url);
// The error box of a document, address or folder that could not be opened, with what the
// desktop said about it when it said anything.
void ShowCannotOpen(const std::string& target, const std::string& detail = {});
// What of an opener's output a box shows: the line in which the opener itself names the cause
// ("xdg-open: ..."), else the last three lines it wrote; a line is cut to 300 characters.
std::string OpenerDetail(const std::string& said);
// Opens the file manager on the file's folder with the file selected; false when nothing could
// be started, and ShowCannotOpen, naming the folder, when the desktop's opener fails later.
bool ShowFileInFolder(const std::string& path);

// Translate in the shape the message box's hook takes.
std::string TranslateHook(const std::string& text);
// Translates the texts of one object (window title, caption, tool tip, menu title, group box
// title, tab texts, header texts), dropping accelerator marks ("&" goes, "&&" becomes "&");
// empty texts and "-" are left alone. An action's widgets are left to the action.
void TranslateComponent(QObject* object);
// The object and every object it owns, depth first in the order of its children.
void TranslateComponentTree(QObject* object);
// The header column texts of the image list's tree control (not a toolkit object of its own).
void TranslateTreeColumns(TBaseBriselTree& tree);
// A caption without its accelerator marks.
QString StripAccelerators(const QString& caption);

/*
 * Wraps the manual's stored content in a styled HTML document and shows it in a dialog. The
 * constructor creates the view, reads its font and the palette's colours, has ManualHtml put them
 * into the body rule, and loads the result. The page is built once, from the font, language and
 * scheme of that moment.
 */
#include "gui/GUI.Manual.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/core/Core.Version.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.Icons.h"
#include "gui/GUI.Lang.h"
#include "ui/orlix/view/Orlix.HtmlView.h"

// The caller's declarations form a second body rule after the fixed one, so they win where both
// set the same property. If the resource cannot be opened, the content is empty and the page is
// blank.
std::string ManualHtml(const std::string& bodyCss) {
  InitGuiResources();
  QFile file(":/res/MANUAL");
  const std::string content = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  // Read in standards mode: a quirks-mode table would not take the body's font size.
  return "<!DOCTYPE html><html><head><style>body{margin:16px 20px;line-height:1.4}h1{font-size:1.5em;margin:0 0 8px}"
         "h2{font-size:1.15em;margin:18px 0 6px}code{font-family:monospace}td{padding:2px 16px 2px 0;"
         "vertical-align:top}td:first-child{white-space:nowrap}body{" +
         bodyCss + "}</style></head><body>" + content + "</body></html>";
}

TfmManual::TfmManual(QWidget* owner) : QDialog(owner) {
  setWindowTitle(Tr("User Manual") + " - " + ProductName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);
  hvManual = new TOrlixHtmlView;
  hvManual->setObjectName("hvManual");
  layout->addWidget(hvManual, 1);
  auto* buttons = new QDialogButtonBox;
  QPushButton* close = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
  close->setMinimumSize(75, 25);
  buttons->setContentsMargins(0, 0, 10, 0);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // The page takes the window's font and text colour, as the program's other pages do.
  const QColor text = palette().color(QPalette::ButtonText);
  // QFontInfo describes the font really in use and gives a pixel size even when the font was set
  // in points.
  const QFontInfo font(hvManual->font());
  hvManual->SetBackgroundColor(palette().color(QPalette::Base));
  hvManual->SetColorScheme(ViewColorScheme() == kSchemeDark ? ocsDark : ocsLight);
  hvManual->SetLanguage(UiLanguageTag());
  hvManual->LoadHtml(ManualHtml(FontCssFor(font.pixelSize(), hvManual->logicalDpiX() / 96.0,
                                           font.family().toStdString(), text.red(), text.green(), text.blue())));
  // A reading size, never larger than the screen's work area.
  const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  // Without a screen, 1280 x 800 is assumed. A work area of 1280 x 700 gives a window of 720 x
  // 630.
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  resize(std::min(720, work.width() * 9 / 10), std::min(640, work.height() * 9 / 10));
}

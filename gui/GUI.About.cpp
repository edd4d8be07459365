#include "gui/GUI.About.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Settings.h"

TfmAbout::TfmAbout(QWidget* owner) : QDialog(owner) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  hvAbout = new TGuiHtmlView;
  hvAbout->setObjectName("hvAbout");
  hvAbout->setFixedWidth(460);
  layout->addWidget(hvAbout);
  layout->addSpacing(16);
  // A button to close it, for the pointer as much as for Enter and Escape.
  auto* buttons = new QDialogButtonBox;
  btClose = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
  btClose->setMinimumSize(75, 25);
  btClose->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // The link is followed after the click has been handled, never inside the view's own event.
  hvAbout->OnLinkClick = [](const std::string& href) {
    if (href.find("palinx:website") != std::string::npos) OpenOrSay(kWebSiteUrl);
  };
}

void TfmAbout::Setup() {
  setWindowTitle(Tr("About"));
  RefreshPage();
}

void TfmAbout::RefreshPage() { hvAbout->LoadPage(AboutHtml(hvAbout->FontCss())); }

#include "gui/GUI.About.h"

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
  // The link is followed after the click has been handled, never inside the view's own event.
  hvAbout->OnLinkClick = [](const std::string& href) {
    if (href.find("palinx:website") != std::string::npos) OpenUrl(kWebSiteUrl);
  };
}

void TfmAbout::Setup() {
  setWindowTitle(QString::fromStdString(Translate("About")));
  RefreshPage();
}

void TfmAbout::RefreshPage() { hvAbout->LoadPage(AboutHtml(hvAbout->FontCss())); }

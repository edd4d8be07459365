#include "gui/GUI.About.h"

#include <QVBoxLayout>

#include "gui/GUI.Pages.h"
#include "gui/interim/GUI.Interim.h"
#include "gui/interim/GUI.PageView.h"

// The windows still use the stand-in services until they move to the program's own.
using namespace pnx_interim;

TfmAbout::TfmAbout(QWidget* owner) : QDialog(owner) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  hvAbout = new TPageView;
  hvAbout->setObjectName("hvAbout");
  hvAbout->setFixedWidth(460);
  layout->addWidget(hvAbout);
  // The link is followed after the click has been handled, never inside the view's own event.
  hvAbout->OnAnchorClick = [](const std::string& href) {
    if (href.find("palinx:website") != std::string::npos) OpenUrl(kWebSiteUrl);
  };
}

void TfmAbout::Setup() {
  setWindowTitle(QString::fromStdString(Tr("About")));
  RefreshPage();
}

void TfmAbout::RefreshPage() { hvAbout->LoadPage(AboutHtml(hvAbout->FontCss())); }

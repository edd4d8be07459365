// The about box: the about page (the program's picture, name, version, ownership and web site)
// in an HTML view; Escape closes it.
#pragma once

#include <QDialog>

class TGuiHtmlView;

class TfmAbout : public QDialog {
 public:
  explicit TfmAbout(QWidget* owner);
  void Setup();
  void RefreshPage();
  TGuiHtmlView* hvAbout = nullptr;
};

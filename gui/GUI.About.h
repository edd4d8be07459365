// The about box: the about page (the program's picture, name, version, ownership and web site)
// in an HTML view, and a button that closes it (as Enter and Escape do).
#pragma once

#include <QDialog>

class QPushButton;
class TGuiHtmlView;

class TfmAbout : public QDialog {
 public:
  explicit TfmAbout(QWidget* owner);
  void Setup();
  void RefreshPage();
  TGuiHtmlView* hvAbout = nullptr;
  QPushButton* btClose = nullptr;
};

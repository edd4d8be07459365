// The user manual: a page that travels inside the program, shown in a window of its own by the
// program's HTML view (so it opens without a browser or a network), in the window's font and
// colours and in the dark scheme when the program is dark. The window stays open beside the
// main window; F1 brings it back to the front.
#pragma once

#include <QDialog>
#include <string>

class TOrlixHtmlView;

// The manual page with the body rule it is given (the view's font and text colour).
std::string ManualHtml(const std::string& bodyCss);

class TfmManual : public QDialog {
 public:
  explicit TfmManual(QWidget* owner);
  TOrlixHtmlView* hvManual = nullptr;
};

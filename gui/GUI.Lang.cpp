#include "gui/GUI.Lang.h"

TLanguage& Language() {
  static TLanguage* language = [] {
    auto* l = new TLanguage;  // lives as long as the program; windows translate until the end
    l->Load();
    return l;
  }();
  return *language;
}

std::string UiLanguageTag() { return TLanguage::TagOf(Language().CurrentName()); }

std::string Translate(const std::string& text) { return Language().Translate(text); }

QString Tr(const QString& text) { return QString::fromStdString(Language().Translate(text.toStdString())); }

QString Tr(const char* text) { return Tr(QString::fromUtf8(text)); }

// The program's one translation table, and the short calls that every window uses. Every text
// the program shows is written in English and passes through Translate; a format string is
// translated first and then filled.
#pragma once

#include <QString>
#include <string>

#include "gui/General.Lang.h"

// Made, loaded and set to the user's interface language on first use.
TLanguage& Language();

// The current language's tag ("de"), which the program's pages test their language against.
std::string UiLanguageTag();

std::string Translate(const std::string& text);
// The same for toolkit strings.
QString Tr(const QString& text);
QString Tr(const char* text);

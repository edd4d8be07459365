// Qt's own texts in the program's language: the labels, buttons, menus, column titles and messages
// of Qt's file dialogs, which the program shows for Add Files, Add Folder, Save Report and Browse.
// Qt's catalogue of a language travels inside the program where Qt has one (it is built from the
// same files on every system); the program's own table of those texts (resource TOOLKIT) answers
// for what that catalogue lacks, and for every text where Qt has no catalogue of the language.
#pragma once

#include <QByteArray>
#include <string>

// Makes Qt's texts follow one section of the language table from now on; the same section again
// does nothing. The default locale follows the section too, so that the file dialogs' dates and
// file kinds are in the language as well.
void InstallToolkitTranslations(const std::string& section);

// The name of Qt's catalogue the program carries for a section ("qtbase_de.qm"), or "" where it
// carries none.
std::string ToolkitCatalogueOf(const std::string& section);

// The TOOLKIT resource as it is built into the program (UTF-8, CR LF lines).
QByteArray ToolkitResource();

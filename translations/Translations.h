#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// The windows' languages: English, the source language, and the translations
// built from the .ts files beside this file, embedded in the program.
namespace translations {

// The language the windows take from a list of the desktop's languages, most
// wanted first ("de-DE", "fr", "en-US", as QLocale::uiLanguages gives them):
// the first one with a translation, or empty for English when English (or
// "C") comes first or none has one.
QString ChooseLanguage(const QStringList& uiLanguages);

// Installs the program's translation and Qt's own (file dialog, standard
// buttons; where Debian's qt6-translations-l10n put it) for the desktop's
// language, QLocale::system() (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Returns
// the language ("de", "fr"), or empty for English, where nothing is installed.
QString Install(QCoreApplication& app);

} // namespace translations

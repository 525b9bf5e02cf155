#include "translations/Translations.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace translations {

namespace {

QString EmbeddedFile(const QString& language)
{
    return QStringLiteral(":/i18n/vornetcam_%1.qm").arg(language);
}

} // namespace

QString ChooseLanguage(const QStringList& uiLanguages)
{
    for (const QString& name : uiLanguages) {
        const QLocale locale(name);
        if (locale.language() == QLocale::English)
            return QString();
        if (locale.language() == QLocale::C) {
            // "C" and "POSIX" ask for the untranslated program; a name Qt
            // does not know asks for nothing.
            const QString base = name.section(u'.', 0, 0);
            if (base == u"C" || base == u"POSIX")
                return QString();
            continue;
        }
        const QString language = QLocale::languageToCode(locale.language());
        if (QFile::exists(EmbeddedFile(language)))
            return language;
    }
    return QString();
}

QString Install(QCoreApplication& app)
{
    const QString language = ChooseLanguage(QLocale::system().uiLanguages());
    if (language.isEmpty())
        return language;
    auto* program = new QTranslator(&app);
    if (!program->load(EmbeddedFile(language))) {
        delete program;
        return QString();
    }
    QCoreApplication::installTranslator(program);
    // Qt's own texts in the same language, so that a window never mixes two:
    // without Qt's file for it they stay English.
    auto* qt = new QTranslator(&app);
    if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    return language;
}

} // namespace translations

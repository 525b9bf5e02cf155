// The windows' translations: every text of the sources has a finished
// translation in each .ts file (lupdate run on the sources into a copy finds
// nothing new, unfinished or gone), with the same placeholders and mnemonic
// marks; and the program takes its language from the desktop's locale, in a
// child process with that environment, as it would start.
#include "app/CKSFileDialog.h"
#include "app/CSetupDlg.h"
#include "app/CSystemTray.h"
#include "common/TempDir.h"
#include "platform/ui/CDialogBase.h"
#include "platform/ui/DataExchange.h"
#include "res/Message.h"
#include "res/ResourceIds.h"
#include "translations/Translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

namespace {

// Every language there is a .ts file for.
QStringList TsFiles()
{
    // Bare file names without the folder; callers join them with the source folder or a temporary
    // one.
    return QDir(QStringLiteral(VORNETCAM_SOURCE_DIR "/translations")).entryList({"vornetcam_*.ts"}, QDir::Files);
}

struct TsMessage {
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete" or empty when finished
};

// An element's text, with lupdate's <byte value="xd"/> for a carriage return.
QString ElementText(QXmlStreamReader& xml)
{
    QString text;
    // Remembered now, because the reader's current name changes with the next token. The loop ends
    // at the closing tag of that name.
    const QString end = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == u"byte")
            text += QChar(xml.attributes().value("value").toString().toUShort(nullptr, 16));
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

// Reads the messages in file order. On failure *error is set and whatever was read up to then is
// returned, so callers check the error before trusting the list; on success *error is left
// untouched.
std::vector<TsMessage> ReadTs(const QString& path, QString* error)
{
    std::vector<TsMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + ": " + file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"name") {
            // Stays in force for the messages that follow, until the next name element.
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            // The entry starts with just its context; the source and translation elements that
            // come after it fill in the last entry of the list.
            messages.push_back({context, {}, {}, {}});
        } else if (xml.name() == u"source" && !messages.empty()) {
            messages.back().source = ElementText(xml);
        } else if (xml.name() == u"translation" && !messages.empty()) {
            // The attribute has to be read first: ElementText moves the reader on to the closing
            // tag, where the attributes are gone.
            messages.back().type = xml.attributes().value("type").toString();
            messages.back().translation = ElementText(xml);
        }
    }
    if (xml.hasError())
        *error = path + ": " + xml.errorString();
    return messages;
}

std::multiset<QString> Placeholders(const QString& text)
{
    // A multiset ignores order but keeps counts, so a translation may reorder placeholders but not
    // drop a repeated one. "%1 of %2, %1" gives {%1, %1, %2}, which "%2: %1" does not match.
    std::multiset<QString> found;
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    for (const auto& m : placeholder.globalMatch(text))
        found.insert(m.captured());
    return found;
}

// Single "&"s mark a mnemonic; "&&" is a shown ampersand.
int Mnemonics(const QString& text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        // Pairs are taken from the left, so "&&&Open" is one shown ampersand followed by one
        // mnemonic, and counts 1. An "&" at the very end counts as a mnemonic too.
        if (i + 1 < text.size() && text[i + 1] == u'&')
            ++i;
        else
            ++n;
    }
    return n;
}

std::string Where(const TsMessage& m)
{
    return (m.context + " \"" + m.source + "\"").toStdString();
}

TEST(TranslationFiles, LupdateFindsEveryTextOfTheSourcesTranslated)
{
    // lupdate rewrites the files it is given, so it works on copies here and the source tree stays
    // as it is.
    TempDir dir;
    const QStringList files = TsFiles();
    ASSERT_GE(files.size(), 2) << "German and French at least";
    QStringList args{QStringLiteral(VORNETCAM_SOURCE_DIR "/src"), "-locations", "none", "-ts"};
    for (const QString& file : files) {
        const QString copy = QString::fromStdString(dir.file(file.toStdString()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VORNETCAM_SOURCE_DIR "/translations/") + file, copy));
        args << copy;
    }
    QProcess lupdate;
    // Merged, so that lupdate's error messages appear in the output printed when a check below
    // fails.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(VORNETCAM_LUPDATE), args);
    // Also false when lupdate could not be started at all, not just after the two minutes.
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(lupdate.readAll());
    ASSERT_EQ(lupdate.exitCode(), 0) << output.toStdString();
    // lupdate's own count: nothing new in either file.
    EXPECT_EQ(output.count(QStringLiteral("(0 new and")), files.size()) << output.toStdString();

    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QString error;
        const std::vector<TsMessage> messages = ReadTs(QString::fromStdString(dir.file(file.toStdString())), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // A floor against an empty pass: with no messages read, the loop below would check nothing
        // and still succeed.
        ASSERT_GT(messages.size(), 100u);
        for (const TsMessage& m : messages) {
            if (m.type == u"vanished" || m.type == u"obsolete") {
                ADD_FAILURE() << Where(m) << " is no longer in the sources (lupdate -no-obsolete)";
                // The text is gone from the sources, so its translation, placeholders and
                // mnemonics no longer matter.
                continue;
            }
            EXPECT_TRUE(m.type.isEmpty() && !m.translation.isEmpty()) << Where(m) << " is not translated";
            EXPECT_EQ(Placeholders(m.translation), Placeholders(m.source)) << Where(m) << ": \""
                                                                           << m.translation.toStdString() << "\"";
            EXPECT_EQ(Mnemonics(m.translation), Mnemonics(m.source)) << Where(m) << ": \""
                                                                     << m.translation.toStdString() << "\"";
        }
    }
}

TEST(Translations, TheFirstOfTheDesktopsLanguagesWithATranslationIsTaken)
{
    // The expected value is a bare language code: "de-AT" is served by "de", ahead of the "fr"
    // listed after it. An empty string means no translator, which leaves the English source texts.
    // The C locale counts as English, so "C.UTF-8" before "de" gives an empty result as well.
    const struct {
        QStringList uiLanguages;
        QString expected;
    } cases[] = {
        {{"de-DE", "de"}, "de"},
        {{"fr-CA"}, "fr"},
        {{"de-AT", "fr"}, "de"},
        {{"es-ES", "es", "fr-FR"}, "fr"},  // no Spanish: the next one
        {{"es-ES"}, ""},                   // none: English
        {{"en-US", "de"}, ""},             // English comes first
        {{"en-GB"}, ""},
        {{"C"}, ""},
        {{"C.UTF-8", "de"}, ""},
        {{"POSIX"}, ""},
        {{"xx-YY", "de"}, "de"},           // a name nobody knows asks for nothing
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translations::ChooseLanguage(c.uiLanguages), c.expected) << c.uiLanguages.join(',').toStdString();
}

// A message keeps its English words for the log whatever the windows speak;
// its arguments are filled in one pass, so an escaped settings folder name
// ("a%2Fb") is never filled again.
TEST(Messages, TheLogGetsEnglishAndTheWindowTheTranslation)
{
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n/vornetcam_de.qm")));
    QCoreApplication::installTranslator(&german);
    // Arguments are messages themselves and are translated in their own context: "invalid host
    // name" turns German inside the German sentence, while "Permission denied", made from a plain
    // string, stays as it is. Filling one argument after the other would find the "%2" of "a%2Fb"
    // in the first case and put the second argument there, giving "/cfg/aPermission deniedFb".
    const struct {
        res::Message message;
        QString english;
        QString shown;
    } cases[] = {
        {res::Message("ProgramStart", "Settings folder %1 can't be used (%2)",
                      {res::Message(QStringLiteral("/cfg/a%2Fb")), res::Message(QStringLiteral("Permission denied"))}),
         "Settings folder /cfg/a%2Fb can't be used (Permission denied)",
         "Der Einstellungsordner /cfg/a%2Fb kann nicht verwendet werden (Permission denied)"},
        {res::Message("CSetupDlg", "The WebDAV server \"%1\" is not valid: %2.",
                      {res::Message(QStringLiteral("ftp://x")), res::Message("WebDavSession", "invalid host name")}),
         "The WebDAV server \"ftp://x\" is not valid: invalid host name.",
         "Der WebDAV-Server „ftp://x“ ist ungültig: ungültiger Hostname."},
        {res::Message("StillCamera", "Something nobody translated"), "Something nobody translated",
         "Something nobody translated"},
        {res::Message(QStringLiteral("vornetcam")), "vornetcam", "vornetcam"},
    };
    // Both texts come from the same object while the German translator is installed, so English()
    // has to bypass it and Shown() has to use it.
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.English().toStdString(), c.english.toStdString());
        EXPECT_EQ(c.message.Shown().toStdString(), c.shown.toStdString());
    }
    EXPECT_TRUE(res::Message().IsEmpty());
    // The translator is installed for the whole application; left in, it would turn the texts of
    // later tests German.
    QCoreApplication::removeTranslator(&german);
}

// ---- The language from the environment, in a child process ----

// What a person reads in a few windows and what the log gets, as the child
// prints it.
struct Seen {
    QString aboutTitle;      // a dialog template's caption
    QString setupButton;     // a template's control
    QString trayItem;        // the tray menu (tr in the window face)
    QString filter;          // the file dialog's filter description
    QString qtButton;        // Qt's own standard button
    QString boxShown;        // a validation message box, as shown
    QString boxLogged;       // the same, as the log gets it (the hook)
};

// Run in the child (VORNETCAM_TRANSLATION_PROBE set): the real translator
// set-up of the program, then the texts, one "key=value" line each.
TEST(TranslationProbe, PrintsWhatTheWindowsShow)
{
    // In an ordinary run of the test program the variable is not set and this test is skipped;
    // RunProbe sets it for the child.
    if (qEnvironmentVariableIsEmpty("VORNETCAM_TRANSLATION_PROBE"))
        GTEST_SKIP() << "runs in the child process of LanguageFollowsTheDesktopsLocale";
    // Has to come before the windows below are built, so that their texts are looked up with the
    // translator in place.
    translations::Install(*QCoreApplication::instance());
    // RunProbe splits the output at line ends and at the first "=", so a value may contain "=" but
    // no line break.
    auto print = [](const char* key, const QString& value) { printf("%s=%s\n", key, value.toUtf8().constData()); };

    platform::CDialogBase about(res::IDD_ABOUTBOX);
    print("about", about.windowTitle());
    platform::CDialogBase main(res::IDD_VORNETCAM_DIALOG);
    // The Setup button is looked up as a child control, which needs the dialog's controls created;
    // the caption above is read without that.
    main.Create();
    print("setup", static_cast<QPushButton*>(main.GetDlgItem(res::IDC_SETUP))->text());
    CSystemTray tray;
    print("tray", tray.LoadMenu()->actions().constFirst()->text());
    print("filter", CKSFileDialog::NameFilters(QString::fromUtf8(CSetupDlg::kLogoFilter)).constFirst());
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    print("qt", buttons.button(QDialogButtonBox::Cancel)->text());

    // The real box, read and closed once it is up.
    QString shown;
    // Queued before the call that blocks: MessageBox runs its own event loop, the timer fires
    // inside it, and accept() lets the call return. Capturing shown by reference works because it
    // is still in scope then.
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    platform::MessageBox(platform::IntRangeText(1, 60000), res::Message(QStringLiteral("vornetcam")));
    print("shown", shown);
    QString logged;
    // The same message again, this time with a hook that receives the text in place of a box on
    // screen. The hook refers to a local variable and is therefore removed right after the call.
    platform::SetMessageBoxHook([&logged](const QString& text, const QString&) { logged = text; });
    platform::MessageBox(platform::IntRangeText(1, 60000), res::Message(QStringLiteral("vornetcam")));
    platform::SetMessageBoxHook({});
    print("logged", logged);
    fflush(stdout);
}

// Starts this same test program again, limited to the probe test, with env as its only locale
// settings, and collects the "key=value" lines it prints.
Seen RunProbe(const std::map<QString, QString>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Removed first, so that the locale of whoever runs the tests cannot leak in: an inherited
    // LC_ALL would override the LANG a case sets.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        e.remove(name);
    for (const auto& [name, value] : env)
        e.insert(name, value);
    e.insert("VORNETCAM_TRANSLATION_PROBE", "1");
    // Lets the child open its windows without a display.
    e.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(e);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TranslationProbe.*"});
    Seen seen;
    // On a timeout or a failing child the result stays empty, so the caller's comparison fails
    // too, after the child's output has been reported here.
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        ADD_FAILURE() << "the probe failed: " << child.readAllStandardError().toStdString()
                      << child.readAllStandardOutput().toStdString();
        return seen;
    }
    // Maps the keys printed by the probe to the members they fill. A key missing here is dropped
    // silently, so a new text needs an entry in both places.
    const std::map<QString, QString*> fields = {
        {"about", &seen.aboutTitle}, {"setup", &seen.setupButton}, {"tray", &seen.trayItem},
        {"filter", &seen.filter},    {"qt", &seen.qtButton},       {"shown", &seen.boxShown},
        {"logged", &seen.boxLogged}};
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
        const qsizetype eq = line.indexOf(u'=');
        // The test framework's own output arrives on the same stream; lines without "=" or with an
        // unknown key are passed over. For "setup=Setup..." eq is 5, the key is the first five
        // characters and the value starts at the sixth position.
        if (auto it = fields.find(line.left(eq)); eq > 0 && it != fields.end())
            *it->second = line.mid(eq + 1);
    }
    return seen;
}

// Filled by position, in the order of the members of Seen; a new member has to be added at the
// same place in all three constants. In English the shown and the logged text are the same.
const Seen kEnglish{"About this program",
                    "Setup...",
                    "&About Vornet Cam...",
                    "Image files (*.png *.jpg *.jpeg *.gif *.bmp)",
                    "Cancel",
                    "Please enter an integer between 1 and 60000.",
                    "Please enter an integer between 1 and 60000."};
// The last text stays English here and in the French set: it is what the log gets, whatever
// language the box is shown in.
const Seen kGerman{"Über dieses Programm",
                   "Einrichten…",
                   "Ü&ber Vornet Cam…",
                   "Bilddateien (*.png *.jpg *.jpeg *.gif *.bmp)",
                   "Abbrechen",
                   "Bitte geben Sie eine ganze Zahl zwischen 1 und 60000 ein.",
                   "Please enter an integer between 1 and 60000."};
const Seen kFrench{"À propos de ce programme",
                   "Configuration…",
                   "À &propos de Vornet Cam…",
                   "Fichiers image (*.png *.jpg *.jpeg *.gif *.bmp)",
                   "Annuler",
                   "Veuillez saisir un nombre entier compris entre 1 et 60000.",
                   "Please enter an integer between 1 and 60000."};

TEST(Translations, LanguageFollowsTheDesktopsLocale)
{
    // The cases fix the precedence of the variables: LANGUAGE before the locale, LC_ALL and
    // LC_MESSAGES before LANG. LANGUAGE is a colon-separated list tried from the left, so
    // "es:fr:de" skips Spanish, which has no translation, and stops at French. In "en:de" English
    // already matches and German is never reached.
    const struct {
        const char* name;
        std::map<QString, QString> env;
        const Seen& expected;
    } cases[] = {
        {"C locale", {{"LC_ALL", "C.UTF-8"}}, kEnglish},
        {"English locale", {{"LANG", "en_US.UTF-8"}}, kEnglish},
        {"LANGUAGE over a C locale", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, kGerman},
        {"LANG", {{"LANG", "de_DE.UTF-8"}}, kGerman},
        {"LC_ALL over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, kFrench},
        {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, kFrench},
        {"first language with a translation", {{"LANGUAGE", "es:fr:de"}}, kFrench},
        {"English first", {{"LANGUAGE", "en:de"}}, kEnglish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process for each case, because the language is chosen once, when the translators
        // are installed at the start.
        const Seen seen = RunProbe(c.env);
        // Seen has no comparison of its own; as lists of strings the two sides can be compared in
        // one step and are printed readably when they differ. A member left out here would go
        // unchecked.
        const auto fields = [](const Seen& s) {
            return std::vector<std::string>{s.aboutTitle.toStdString(), s.setupButton.toStdString(),
                                            s.trayItem.toStdString(),   s.filter.toStdString(),
                                            s.qtButton.toStdString(),   s.boxShown.toStdString(),
                                            s.boxLogged.toStdString()};
        };
        EXPECT_EQ(fields(seen), fields(c.expected));
    }
}

} // namespace

#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace res {

// A text for a person that the activity log may keep as well: the log takes
// it in English, where people search for its lines, and a window shows it in
// the desktop's language. The English words are the source text of a
// translation, marked for lupdate where they are written (QT_TRANSLATE_NOOP
// with the same context); %1, %2, ... stand for its arguments, which are
// messages themselves, so a marked reason inside a sentence is translated
// too and a name stays as it is.
class Message {
public:
    Message() = default;
    // `context` is a string literal, the one QT_TRANSLATE_NOOP marked the
    // source text with.
    Message(const char* context, QByteArray source, std::vector<Message> args = {});
    // A text that is no translation: a name, a path, the system's own words.
    explicit Message(QString verbatim);

    bool IsEmpty() const;
    // The log's words.
    QString English() const;
    // In the language of the installed translators (English without one).
    QString Shown() const;

private:
    QString Text(bool translated) const;

    const char* m_context = nullptr;
    QByteArray m_source;
    QString m_verbatim;
    std::vector<Message> m_args;
};

// Fills %1 to %9 in one pass, so that an argument that holds "%2" (a settings
// folder's escaped name) stays as it is, unlike chained QString::arg calls.
QString FillArguments(const QString& pattern, const std::vector<QString>& args);

} // namespace res

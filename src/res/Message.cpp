/*
 * Turns a message into text, in English or translated, by choosing the pattern and then filling in
 * its arguments, which are rendered the same way first. Both public renderings go through Text, so
 * they differ only in where the pattern comes from.
 */
#include "res/Message.h"

#include <QCoreApplication>

namespace res {

Message::Message(const char* context, QByteArray source, std::vector<Message> args)
    : m_context(context), m_source(std::move(source)), m_args(std::move(args))
{
}

Message::Message(QString verbatim) : m_verbatim(std::move(verbatim)) {}

bool Message::IsEmpty() const
{
    return m_source.isEmpty() && m_verbatim.isEmpty();
}

QString Message::English() const
{
    return Text(false);
}

QString Message::Shown() const
{
    return Text(true);
}

QString Message::Text(bool translated) const
{
    // A null context marks a verbatim text; a default-constructed message also ends here and gives
    // an empty string.
    if (!m_context)
        return m_verbatim;
    const QString pattern = translated ? QCoreApplication::translate(m_context, m_source.constData())
                                       : QString::fromUtf8(m_source);
    std::vector<QString> args;
    args.reserve(m_args.size());
    for (const Message& a : m_args)
        args.push_back(a.Text(translated));
    return FillArguments(pattern, args);
}

QString FillArguments(const QString& pattern, const std::vector<QString>& args)
{
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'%' && i + 1 < pattern.size()) {
            const char16_t d = pattern[i + 1].unicode();
            // One digit counts, and only if that argument exists: with the single argument "a",
            // "%1 %12 %2" becomes "a a2 %2".
            if (d >= u'1' && d <= u'9' && static_cast<size_t>(d - u'1') < args.size()) {
                out += args[d - u'1'];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace res

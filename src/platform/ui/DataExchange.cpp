/*
 * Moves values between a dialog's widgets and its member variables; m_bSaveAndValidate picks the
 * direction, true reading the widgets and false filling them. Text passes through one reading and
 * one writing helper, and the numeric overloads add strict parsers on top. A failed parse or range
 * check is shown in a message box and recorded in the CDataExchange, after which later helpers in
 * the same exchange leave widgets and members alone. Call order therefore matters: the first
 * failing call decides which control is reported.
 */
#include "platform/ui/DataExchange.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <limits>

namespace platform {

const char* const kParseIntText = QT_TRANSLATE_NOOP("DataExchange", "Please enter an integer.");
const char* const kParseUIntText = QT_TRANSLATE_NOOP("DataExchange", "Please enter a positive integer.");

// The bounds are long long so that one text serves both range checks: 4294967295 would not fit an
// int32_t, nor would -1 fit a uint32_t.
res::Message IntRangeText(long long min, long long max)
{
    return res::Message("DataExchange",
                        QT_TRANSLATE_NOOP("DataExchange", "Please enter an integer between %1 and %2."),
                        {res::Message(QString::number(min)), res::Message(QString::number(max))});
}

namespace {

// DDX_Check and DDX_Slider pass in the result of their cast, so a control of the wrong type is
// null here and is skipped like a missing one.
bool Active(CDataExchange* pDX, QWidget* control)
{
    return pDX && !pDX->m_failed && control;
}

QString ControlText(QWidget* control)
{
    if (auto* e = qobject_cast<QLineEdit*>(control))
        return e->text();
    if (auto* l = qobject_cast<QLabel*>(control))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        return b->text();
    return {};
}

void SetControlText(QWidget* control, const QString& text)
{
    // Only a real change is written, so the caret of a box being edited stays
    // where it is when the dialog refills its controls.
    if (auto* e = qobject_cast<QLineEdit*>(control)) {
        if (e->text() != text)
            e->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(control)) {
        if (l->text() != text)
            l->setText(text);
    }
}

// Blanks around the number are allowed, as in the classic dialogs.
QString Trimmed(const QString& text)
{
    // The number lies in [b, e). Both loops stop when b meets e, so a text of blanks alone becomes
    // empty and ParseDigits rejects it; blanks inside, as in "1 2", stay and fail there too.
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    return text.mid(b, e - b);
}

// Writes `value` only on success. The limit is tested after each digit, so v cannot wrap: with
// limit 4294967295 the largest intermediate is 42949672959, far inside 64 bits. "4294967296" fails
// at its last digit, while "007" gives 7.
bool ParseDigits(const QString& digits, unsigned long long limit, unsigned long long& value)
{
    if (digits.isEmpty())
        return false;
    unsigned long long v = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + static_cast<unsigned>(c.unicode() - u'0');
        if (v > limit)
            return false;
    }
    value = v;
    return true;
}

} // namespace

bool ParseUInt32(const QString& text, uint32_t& value)
{
    unsigned long long v = 0;
    if (!ParseDigits(Trimmed(text), std::numeric_limits<uint32_t>::max(), v))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool ParseInt32(const QString& text, int32_t& value)
{
    // Blanks are trimmed before the sign is taken off, so " -5 " parses but "- 5" does not; a lone
    // "-" leaves no digits and fails.
    QString t = Trimmed(text);
    const bool negative = t.startsWith(u'-');
    if (negative)
        t.remove(0, 1);
    unsigned long long v = 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
    if (!ParseDigits(t, limit, v))
        return false;
    // Negated as long long, because the magnitude 2147483648 has no int32_t form.
    value = negative ? static_cast<int32_t>(-static_cast<long long>(v)) : static_cast<int32_t>(v);
    return true;
}

// Dereferences pDX unchecked, so callers pass Active first. Setting m_failed is what makes Active
// refuse the helpers that follow.
void FailExchange(CDataExchange* pDX, QWidget* control, const res::Message& text)
{
    MessageBox(text, res::Message(QCoreApplication::applicationName()));
    pDX->m_failed = true;
    pDX->m_failedControl = control;
}

void DDX_Text(CDataExchange* pDX, QWidget* control, QString& value)
{
    if (!Active(pDX, control))
        return;
    if (pDX->m_bSaveAndValidate)
        value = ControlText(control);
    else
        SetControlText(control, value);
}

void DDX_Text(CDataExchange* pDX, QWidget* control, std::string& value)
{
    if (!Active(pDX, control))
        return;
    if (pDX->m_bSaveAndValidate)
        value = ControlText(control).toStdString();
    else
        SetControlText(control, QString::fromStdString(value));
}

void DDX_Text(CDataExchange* pDX, QWidget* control, SecretString& value)
{
    if (!Active(pDX, control))
        return;
    if (pDX->m_bSaveAndValidate) {
        QByteArray utf8 = ControlText(control).toUtf8();
        value = SecretString(utf8.constData(), static_cast<size_t>(utf8.size()));
        // Wiping comes after `value` has been built from these bytes; earlier, it would store
        // zeros as the password.
        ZeroMemory(utf8.data(), static_cast<size_t>(utf8.size()));
    } else {
        SetControlText(control, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    }
}

void DDX_Text(CDataExchange* pDX, QWidget* control, uint32_t& value)
{
    if (!Active(pDX, control))
        return;
    if (!pDX->m_bSaveAndValidate) {
        SetControlText(control, QString::number(value));
        return;
    }
    // Parsed into a local, so the member keeps its former value when the text is rejected.
    uint32_t v = 0;
    if (!ParseUInt32(ControlText(control), v)) {
        FailExchange(pDX, control, res::Message("DataExchange", kParseUIntText));
        return;
    }
    value = v;
}

void DDX_Text(CDataExchange* pDX, QWidget* control, int32_t& value)
{
    if (!Active(pDX, control))
        return;
    if (!pDX->m_bSaveAndValidate) {
        SetControlText(control, QString::number(value));
        return;
    }
    int32_t v = 0;
    if (!ParseInt32(ControlText(control), v)) {
        FailExchange(pDX, control, res::Message("DataExchange", kParseIntText));
        return;
    }
    value = v;
}

// Both bounds are inclusive. After a failed parse Active is false, so the stale member is not
// checked and no second box appears. When the check itself fails, the member already holds the
// rejected number.
void DDV_MinMaxUInt(CDataExchange* pDX, QWidget* control, uint32_t value, uint32_t min, uint32_t max)
{
    if (!Active(pDX, control) || !pDX->m_bSaveAndValidate)
        return;
    if (value < min || value > max)
        FailExchange(pDX, control, IntRangeText(min, max));
}

void DDV_MinMaxInt(CDataExchange* pDX, QWidget* control, int32_t value, int32_t min, int32_t max)
{
    if (!Active(pDX, control) || !pDX->m_bSaveAndValidate)
        return;
    if (value < min || value > max)
        FailExchange(pDX, control, IntRangeText(min, max));
}

void DDX_Check(CDataExchange* pDX, QWidget* control, int32_t& value)
{
    auto* b = qobject_cast<QAbstractButton*>(control);
    if (!Active(pDX, b))
        return;
    if (pDX->m_bSaveAndValidate)
        value = b->isChecked() ? 1 : 0;
    else if (b->isChecked() != (value != 0))
        b->setChecked(value != 0);
}

void DDX_Check(CDataExchange* pDX, QWidget* control, bool& value)
{
    // Goes through the int32_t overload; when that one fills or skips, `number` comes back
    // unchanged and so does `value`.
    int32_t number = value ? 1 : 0;
    DDX_Check(pDX, control, number);
    value = number != 0;
}

void DDX_Slider(CDataExchange* pDX, QWidget* control, int32_t& value)
{
    auto* s = qobject_cast<QAbstractSlider*>(control);
    if (!Active(pDX, s))
        return;
    if (pDX->m_bSaveAndValidate) {
        value = s->value();
    } else {
        // Signals resume when `quiet` leaves scope. setValue clamps to the slider's range, so the
        // range has to be set before filling.
        const QSignalBlocker quiet(s);
        s->setValue(value);
    }
}

// Does not use Active: a missing control, or one that is no combo box, must set the member to null
// instead of leaving an old pointer.
void DDX_Control(CDataExchange* pDX, QWidget* control, QComboBox*& member)
{
    if (pDX && !pDX->m_failed)
        member = qobject_cast<QComboBox*>(control);
}

} // namespace platform

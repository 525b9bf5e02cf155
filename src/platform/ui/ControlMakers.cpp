/*
 * Turns one control of a dialog template into a Qt widget. MakeControl picks a maker by the
 * control's kind, and ControlRect separately computes the pixel rectangle. The dialog's
 * BuildControls calls both for each control in template order, then sets position, font,
 * visibility and tab order itself, so the makers leave those alone. Widgets belong to the parent
 * passed in. Two things outlive a single call: the indicator style shared by check boxes and radio
 * buttons, and the radio group pointer that the caller carries from one control to the next.
 */
#include "platform/ui/ControlMakers.h"

#include "platform/ui/CDialogBase.h"
#include "res/DialogTemplates.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

namespace platform::controls {

namespace {

// Check boxes and radio buttons with the classic 13-pixel box and a narrow
// gap before the text: the templates size these controls for that, and the
// wider indicator and gap of some styles would cut their texts.
class ClassicIndicatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return 13;
        case PM_CheckBoxLabelSpacing:
        case PM_RadioButtonLabelSpacing:
            return 4;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

QStyle* IndicatorStyle()
{
    // Owned by the application: it outlives every dialog.
    static QPointer<ClassicIndicatorStyle> style;
    // The QPointer turns null when the application deletes the style, so a later application
    // object in the same process gets a new one instead of a dangling pointer.
    if (!style) {
        style = new ClassicIndicatorStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

} // namespace

// Drops mnemonic marks from a text: "R&&D" skips the first "&", copies the second and gives "R&D";
// "&Name" gives "Name". A lone "&" at the end has nothing to follow it and is dropped.
QString LabelText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after an "&" is shown as it is: "&&" gives "&".
        if (text[i] == u'&' && ++i == text.size())
            break;
        out += text[i];
    }
    return out;
}

QWidget* MakePushButton(const res::ControlTemplate& c, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    // In a dialog Qt makes push buttons auto-default, and focus would then move the default mark.
    // CDialogBase::keyPressEvent presses the button that reports isDefault, so the mark must stay
    // on the template's choice.
    b->setAutoDefault(false);
    b->setDefault(c.kind == res::Kind::DefPushButton);
    return b;
}

QWidget* MakeBlackRect(const res::ControlTemplate&, QWidget* parent)
{
    auto* f = new QWidget(parent);
    // A plain child widget does not paint its background by itself; without this the black palette
    // entry would not show.
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, Qt::black);
    f->setPalette(p);
    return f;
}

QWidget* MakeBlackFrame(const res::ControlTemplate&, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::Box);
    return f;
}

QWidget* MakeLabel(const res::ControlTemplate& c, const QString& text, QWidget* parent)
{
    // A label without a buddy shows "&" literally, so the marks are removed here.
    // TieLabelsToFields puts the raw text back when it gives the label a buddy.
    auto* l = new QLabel(LabelText(text), parent);
    l->setAlignment((c.kind == res::Kind::RightLabel ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    return l;
}

QWidget* MakeIcon(const res::ControlTemplate& c, QWidget* parent)
{
    auto* l = new QLabel(parent);
    QIcon icon(QString::fromUtf8(res::IconPath(c.icon)));
    l->setPixmap(icon.pixmap(32, 32));
    return l;
}

QWidget* MakeGroupBox(const res::ControlTemplate&, const QString& text, QWidget* parent)
{
    // FitTexts recognises this class by cast to keep widened controls inside the frame; a plain
    // QGroupBox would not count as a limit.
    return new TemplateGroupBox(text, parent);
}

QWidget* MakeEdit(const res::ControlTemplate& c, const QString& text, QWidget* parent)
{
    auto* e = new QLineEdit(text, parent);
    e->setReadOnly(c.style & res::ReadOnly);
    if (c.style & res::Password)
        e->setEchoMode(QLineEdit::Password);
    // The pattern also accepts an empty field and any number of digits, and setText bypasses it,
    // so code reading the value still has to handle empty and overflowing input.
    if (c.style & res::Number)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    return e;
}

QWidget* MakeListBox(const res::ControlTemplate& c, QWidget* parent)
{
    auto* l = new QListWidget(parent);
    // One line of text per item: with uniform sizes a list of a few hundred
    // lines is laid out without measuring every line again.
    l->setUniformItemSizes(true);
    if (c.style & res::NoSel)
        l->setSelectionMode(QAbstractItemView::NoSelection);
    if (c.style & res::VScroll)
        l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return l;
}

QWidget* MakeComboBox(const res::ControlTemplate&, QWidget* parent)
{
    return new QComboBox(parent);
}

QWidget* MakeSlider(const res::ControlTemplate& c, QWidget* parent)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    if (c.style & res::TicksTop)
        s->setTickPosition(QSlider::TicksAbove);
    // The interval alone draws nothing: ticks appear only if TicksTop has set a position too.
    if (c.style & res::AutoTicks)
        s->setTickInterval(1);
    return s;
}

QWidget* MakeProgress(const res::ControlTemplate&, QWidget* parent)
{
    auto* p = new QProgressBar(parent);
    p->setTextVisible(false);
    return p;
}

QWidget* MakeCheckBox(const res::ControlTemplate&, const QString& text, QWidget* parent)
{
    auto* b = new QCheckBox(text, parent);
    // setStyle does not take ownership, which is what allows one instance to serve many widgets.
    b->setStyle(IndicatorStyle());
    return b;
}

// `group` is both input and output: null starts a new exclusive group, otherwise the button joins
// the current one. BuildControls resets it at each control with the Group style, so radios A
// (Group), B, C (Group) form {A, B} and {C}.
QWidget* MakeRadioButton(const res::ControlTemplate&, const QString& text, QWidget* parent, QButtonGroup** group)
{
    auto* r = new QRadioButton(text, parent);
    r->setStyle(IndicatorStyle());
    if (!*group)
        *group = new QButtonGroup(parent);
    (*group)->addButton(r);
    return r;
}

QWidget* MakeControl(const res::ControlTemplate& c, const QString& text, QWidget* parent, QButtonGroup** radioGroup)
{
    switch (c.kind) {
    case res::Kind::PushButton:
    case res::Kind::DefPushButton: return MakePushButton(c, text, parent);
    case res::Kind::BlackRect: return MakeBlackRect(c, parent);
    case res::Kind::BlackFrame: return MakeBlackFrame(c, parent);
    case res::Kind::Label:
    case res::Kind::RightLabel: return MakeLabel(c, text, parent);
    case res::Kind::Icon: return MakeIcon(c, parent);
    case res::Kind::GroupBox: return MakeGroupBox(c, text, parent);
    case res::Kind::Edit: return MakeEdit(c, text, parent);
    case res::Kind::ListBox: return MakeListBox(c, parent);
    case res::Kind::ComboDropList: return MakeComboBox(c, parent);
    case res::Kind::Slider: return MakeSlider(c, parent);
    case res::Kind::Progress: return MakeProgress(c, parent);
    case res::Kind::CheckBox: return MakeCheckBox(c, text, parent);
    case res::Kind::RadioButton: return MakeRadioButton(c, text, parent, radioGroup);
    }
    // Reached for a kind without a case above; BuildControls skips a null widget.
    return nullptr;
}

QRect ControlRect(const res::ControlTemplate& c)
{
    // A combo box's template height is its dropped-down height; closed, it
    // is one line of text in a frame.
    QRect r = MapDialogRect(c.x, c.y, c.cx, c.cy);
    // Replaces the template's height: with a 16-pixel font, 12 units give 24 pixels, plus 2 makes
    // 26.
    if (c.kind == res::Kind::ComboDropList)
        r.setHeight(DluToPxY(12) + 2);
    return r;
}

} // namespace platform::controls

#include "platform/ui/CDialogBase.h"

#include "platform/ui/ControlMakers.h"
#include "res/DialogTemplates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QEventLoop>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform {

namespace {

// Private messages travel as this event type.
const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x101);

class PostedMessageEvent : public QEvent {
public:
    PostedMessageEvent(unsigned msg, uintptr_t w, intptr_t l)
        : QEvent(kPostedMessageEvent), message(msg), wParam(w), lParam(l)
    {
    }
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

} // namespace

BaseUnits DialogBaseUnits()
{
    const QFontMetrics fm(DialogFont());
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, fm.height()};
}

int DluToPxX(int dlu)
{
    return static_cast<int>(std::lround(dlu * DialogBaseUnits().x / 4.0));
}

int DluToPxY(int dlu)
{
    return static_cast<int>(std::lround(dlu * DialogBaseUnits().y / 8.0));
}

QRect MapDialogRect(int x, int y, int cx, int cy)
{
    const int left = DluToPxX(x), top = DluToPxY(y);
    return QRect(left, top, DluToPxX(x + cx) - left, DluToPxY(y + cy) - top);
}

QFont DialogFont()
{
    // The desktop's font: Qt takes it from the platform theme (KDE's, GNOME's
    // and XFCE's settings), else it is the default sans-serif. The templates
    // are laid out in dialog units measured from it, as Windows lays them out
    // from the dialog's font, so any face and size fits.
    QFont f = QGuiApplication::font();
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QRect TemplateGroupBox::TitleRect() const
{
    const QFontMetrics fm(font());
    return QRect(DialogBaseUnits().x + 2, 0, fm.size(Qt::TextShowMnemonic, title()).width(), fm.height());
}

int TemplateGroupBox::FrameTop() const
{
    return QFontMetrics(font()).height() / 2;
}

void DrawFrameLines(QPainter& p, const QRect& r, const QColor& color)
{
    // Filled one unit wide rather than stroked: at a fractional scale (1.5)
    // a stroked line on a widget's first row or column can fall just outside
    // the device pixels the widget paints, and the frame loses that edge.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), color);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), color);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), color);
}

void TemplateGroupBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    // An etched frame: a dark line with a light one inside it.
    const QRect frame = rect().adjusted(0, FrameTop(), -1, -1);
    DrawFrameLines(p, frame, pal.color(QPalette::Mid));
    DrawFrameLines(p, frame.translated(1, 1), pal.color(QPalette::Light));
    if (title().isEmpty())
        return;
    const QRect text = TitleRect();
    p.fillRect(text.adjusted(-2, 0, 2, 0), pal.color(backgroundRole()));
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, title());
}

CDialogBase::CDialogBase(int templateId, QWidget* parent)
    : QDialog(parent), m_template(res::FindDialogTemplate(templateId))
{
    setFont(DialogFont());
    if (m_template) {
        setWindowTitle(res::DialogText(*m_template, m_template->caption));
        setFixedSize(MapDialogRect(0, 0, m_template->cx, m_template->cy).size());
        Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint;
        // A window that can be minimised is the program's main window: a
        // normal top-level window. As a dialog (type DIALOG, transient for
        // Qt's hidden leader window, modal) GNOME's window manager and others
        // refuse to minimise it, and it gets no taskbar entry.
        if (m_template->minimizeBox)
            flags |= Qt::Window | Qt::WindowMinimizeButtonHint;
        else
            flags |= Qt::Dialog;
        setWindowFlags(flags);
    }
}

CDialogBase::~CDialogBase() = default;

void CDialogBase::BuildControls()
{
    if (m_built || !m_template)
        return;
    m_built = true;
    QWidget* previous = nullptr;
    // Radio buttons are exclusive within their group, which runs from a
    // control with the group style to the next one.
    QButtonGroup* radioGroup = nullptr;
    std::vector<std::pair<const res::ControlTemplate*, QWidget*>> built;
    for (const auto& c : m_template->controls) {
        if (c.style & res::Group)
            radioGroup = nullptr;
        QWidget* w = controls::MakeControl(c, TemplateText(c), this, &radioGroup);
        if (!w)
            continue;
        ConnectCommand(c, w);
        w->setGeometry(controls::ControlRect(c));
        w->setFont(DialogFont());
        built.emplace_back(&c, w);
        if (c.style & res::Hidden)
            w->hide();
        if (c.id >= 0 && !m_items.contains(c.id))
            m_items.insert(c.id, w);
        if (w->focusPolicy() != Qt::NoFocus) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    // Whatever the creation order, a group box lies under what it surrounds
    // and never takes its clicks.
    for (const auto& [c, w] : built) {
        if (c->kind == res::Kind::GroupBox)
            w->lower();
    }
    FitTexts(built);
    TieLabelsToFields(built);
}

QString CDialogBase::TemplateText(const res::ControlTemplate& c) const
{
    if (!c.text || !*c.text)
        return QString();
    return res::DialogText(*m_template, c.text);
}

void CDialogBase::ConnectCommand(const res::ControlTemplate& c, QWidget* w)
{
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!b)
        return;
    // Check boxes and radio buttons with a number report their clicks as
    // commands, as push buttons do.
    const bool pushButton = c.kind == res::Kind::PushButton || c.kind == res::Kind::DefPushButton;
    if (!pushButton && c.id < 0)
        return;
    const int id = c.id;
    connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
}

namespace {

bool IsLabel(res::Kind k)
{
    return k == res::Kind::Label || k == res::Kind::RightLabel;
}

// Fields that have no text of their own: they take their name from a label.
bool IsNamedByLabel(res::Kind k)
{
    switch (k) {
    case res::Kind::Edit:
    case res::Kind::ComboDropList:
    case res::Kind::Slider:
    case res::Kind::ListBox:
    case res::Kind::Progress:
        return true;
    default:
        return false;
    }
}

// Controls a label may stand beside.
bool IsField(res::Kind k)
{
    switch (k) {
    case res::Kind::CheckBox:
    case res::Kind::RadioButton:
    case res::Kind::PushButton:
    case res::Kind::DefPushButton:
        return true;
    default:
        return IsNamedByLabel(k);
    }
}

// The band a field's text (or a slider's handle) occupies, in the parent's
// coordinates: a label beside it is centred on it.
QRect FieldTextBand(QWidget* w)
{
    if (auto* s = qobject_cast<QSlider*>(w)) {
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = s->sliderPosition();
        opt.sliderValue = s->value();
        opt.tickPosition = s->tickPosition();
        opt.tickInterval = s->tickInterval();
        opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
        return handle.translated(s->pos());
    }
    // Line edits, combo boxes, buttons, check boxes and radio buttons centre
    // their one line of text.
    return w->geometry();
}

} // namespace

namespace {

// How much wider a control's text is than the room the control gives it:
// positive when the text is cut, negative for room to spare. Controls
// without a text of their own have nothing to fit (0).
int TextOverflow(QWidget* w)
{
    const QFontMetrics fm(w->font());
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty())
            return 0;
        // Without a buddy a label shows its text as it stands ("&" included).
        const int flags = l->buddy() ? Qt::TextShowMnemonic : 0;
        return fm.size(flags, l->text()).width() - l->contentsRect().width();
    }
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!b)
        return 0;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(w))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<QRadioButton*>(w))
        contents = QStyle::SE_RadioButtonContents;
    const QRect room = w->style()->subElementRect(contents, &opt, b);
    return fm.size(Qt::TextShowMnemonic, b->text()).width() - room.width();
}

// The width a neighbour can give up to a control beside it whose text does
// not fit: a text's spare room, or half a list or a progress bar (they show
// as much with less).
int SpareWidth(const res::ControlTemplate& c, QWidget* w)
{
    if (c.kind == res::Kind::ListBox || c.kind == res::Kind::Progress)
        return w->width() / 2;
    return std::max(0, -TextOverflow(w));
}

} // namespace

void CDialogBase::FitTexts(const std::vector<std::pair<const res::ControlTemplate*, QWidget*>>& built)
{
    // Dialog units follow the font's average letter, but a text's own letters
    // may be wider (DejaVu Sans), and a translated text is often longer than
    // the English one the template was drawn for. A text that does not fit
    // takes free room beside it on its row, then room its neighbour there
    // can spare, never reaching past a neighbour, its group box's frame or
    // the dialog's margins. Push buttons stacked in one column (the same
    // template position across) keep one width.
    constexpr int kGap = 2;
    QRect content;
    for (const auto& [c, w] : built)
        content |= w->geometry();

    std::vector<std::vector<size_t>> units;
    for (size_t i = 0; i < built.size(); ++i) {
        const res::ControlTemplate* c = built[i].first;
        const bool push = c->kind == res::Kind::PushButton || c->kind == res::Kind::DefPushButton;
        auto column = std::find_if(units.begin(), units.end(), [&](const std::vector<size_t>& u) {
            const res::ControlTemplate* o = built[u.front()].first;
            return push && (o->kind == res::Kind::PushButton || o->kind == res::Kind::DefPushButton) && o->x == c->x
                && o->cx == c->cx;
        });
        if (column != units.end())
            column->push_back(i);
        else
            units.push_back({i});
    }

    for (const std::vector<size_t>& unit : units) {
        int missing = 0;
        QRect r;
        for (size_t i : unit) {
            missing = std::max(missing, TextOverflow(built[i].second));
            r |= built[i].second->geometry();
        }
        if (missing <= 0)
            continue;
        auto onRow = [&](const QRect& o) {
            for (size_t i : unit) {
                const QRect m = built[i].second->geometry();
                if (std::min(m.bottom(), o.bottom()) >= std::max(m.top(), o.top()))
                    return true;
            }
            return false;
        };
        int leftLimit = content.left(), rightLimit = content.right();
        size_t leftNeighbour = built.size(), rightNeighbour = built.size();
        for (size_t j = 0; j < built.size(); ++j) {
            if (std::find(unit.begin(), unit.end(), j) != unit.end())
                continue;
            const QRect o = built[j].second->geometry();
            if (auto* box = qobject_cast<TemplateGroupBox*>(built[j].second); box && o.contains(r)) {
                leftLimit = std::max(leftLimit, o.left() + 3 + kGap);
                rightLimit = std::min(rightLimit, o.right() - 3 - kGap);
                continue;
            }
            if (!onRow(o))
                continue;
            if (o.right() < r.left() && o.right() + 1 + kGap > leftLimit) {
                leftLimit = o.right() + 1 + kGap;
                leftNeighbour = j;
            } else if (o.left() > r.right() && o.left() - 1 - kGap < rightLimit) {
                rightLimit = o.left() - 1 - kGap;
                rightNeighbour = j;
            }
        }
        // Free room first, then what the neighbour on that side can spare:
        // it gives way on the side that faces this control.
        auto growLeft = [&] {
            int by = std::clamp(r.left() - leftLimit, 0, missing);
            if (by < missing && leftNeighbour < built.size()) {
                const auto& [nc, n] = built[leftNeighbour];
                const int take = std::min(SpareWidth(*nc, n), missing - by);
                if (take > 0) {
                    n->setGeometry(n->geometry().adjusted(0, 0, -take, 0));
                    by += take;
                }
            }
            r.setLeft(r.left() - by);
            missing -= by;
        };
        auto growRight = [&] {
            int by = std::clamp(rightLimit - r.right(), 0, missing);
            if (by < missing && rightNeighbour < built.size()) {
                const auto& [nc, n] = built[rightNeighbour];
                const int take = std::min(SpareWidth(*nc, n), missing - by);
                if (take > 0) {
                    n->setGeometry(n->geometry().adjusted(take, 0, 0, 0));
                    by += take;
                }
            }
            r.setRight(r.right() + by);
            missing -= by;
        };
        // A right-aligned label keeps its text against its field as long as
        // it can; anything else starts at its left edge, and moves left only
        // when there is no more room on its right.
        if (built[unit.front()].first->kind == res::Kind::RightLabel) {
            growLeft();
            growRight();
        } else {
            growRight();
            growLeft();
        }
        for (size_t i : unit) {
            QWidget* w = built[i].second;
            w->setGeometry(r.left(), w->y(), r.width(), w->height());
        }
    }
}

void CDialogBase::TieLabelsToFields(const std::vector<std::pair<const res::ControlTemplate*, QWidget*>>& built)
{
    for (const auto& [lc, label] : built) {
        if (!IsLabel(lc->kind))
            continue;
        const QRect lr = label->geometry();
        // The nearest field on the label's row, on either side ("seconds"
        // follows its field).
        QWidget* nearest = nullptr;
        int nearestGap = 0;
        for (const auto& [fc, field] : built) {
            if (!IsField(fc->kind))
                continue;
            const QRect fr = field->geometry();
            const int overlap = std::min(lr.bottom(), fr.bottom()) - std::max(lr.top(), fr.top());
            if (overlap <= 0)
                continue;
            int gap;
            if (fr.left() >= lr.right() - 1)
                gap = fr.left() - lr.right();
            else if (fr.right() <= lr.left() + 1)
                gap = lr.left() - fr.right();
            else
                continue;
            if (!nearest || gap < nearestGap) {
                nearest = field;
                nearestGap = gap;
            }
        }
        if (!nearest)
            continue;
        const QRect band = FieldTextBand(nearest);
        // Tall enough for the text, centred on the field's text.
        const int h = std::max(band.height(), QFontMetrics(label->font()).height());
        auto* l = static_cast<QLabel*>(label);
        l->setGeometry(lr.x(), band.top() + (band.height() - h) / 2, lr.width(), h);
        l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    }
    // A field without text of its own carries the name of the nearest label
    // on its left, as a screen reader announces it.
    for (const auto& [fc, field] : built) {
        if (!IsNamedByLabel(fc->kind))
            continue;
        const QRect fr = field->geometry();
        QLabel* best = nullptr;
        const res::ControlTemplate* bestTemplate = nullptr;
        int bestGap = 0;
        for (const auto& [lc, label] : built) {
            if (!IsLabel(lc->kind))
                continue;
            const QRect lr = label->geometry();
            const int overlap = std::min(lr.bottom(), fr.bottom()) - std::max(lr.top(), fr.top());
            if (overlap <= 0 || lr.right() > fr.left() + 1)
                continue;
            const int gap = fr.left() - lr.right();
            if (!best || gap < bestGap) {
                best = static_cast<QLabel*>(label);
                bestTemplate = lc;
                bestGap = gap;
            }
        }
        if (!best)
            continue;
        if (!best->buddy()) {
            // With a buddy, "&" marks a mnemonic again and "&&" shows "&".
            best->setText(TemplateText(*bestTemplate));
            best->setBuddy(field);
        }
        field->setAccessibleName(controls::LabelText(TemplateText(*bestTemplate)));
    }
}

int CDialogBase::DoModal()
{
    Create();
    return RunModalLoop();
}

int CDialogBase::RunModalLoop()
{
    // The dialogs above the main window block it; the main window itself
    // blocks nothing (a modal one may not be minimised).
    if (windowModality() == Qt::NonModal && windowType() == Qt::Dialog)
        setWindowModality(Qt::ApplicationModal);
    setResult(0);
    QEventLoop loop;
    const QMetaObject::Connection ended = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    QPointer<CDialogBase> self(this);
    show();
    // EndDialog may already have run (a failing OnInitDialog, a signal).
    if (self && isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (!self)
        return QDialog::Rejected;
    disconnect(ended);
    return result();
}

void CDialogBase::Create()
{
    if (m_built)
        return;
    BuildControls();
    UpdateData(false);
    OnInitDialog();
}

QWidget* CDialogBase::GetDlgItem(int id) const
{
    return m_items.value(id, nullptr);
}

void CDialogBase::SetDlgItemText(int id, const QString& text)
{
    QWidget* w = GetDlgItem(id);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
}

void CDialogBase::SetChecked(int id, bool checked)
{
    auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    if (!b)
        return;
    // An exclusive group refuses to uncheck its checked button.
    QButtonGroup* group = b->group();
    const bool exclusive = group && group->exclusive();
    if (exclusive && !checked)
        group->setExclusive(false);
    b->setChecked(checked);
    if (exclusive && !checked)
        group->setExclusive(true);
}

void CDialogBase::EnableDlgItem(int id, bool enable)
{
    if (QWidget* w = GetDlgItem(id))
        w->setEnabled(enable);
}

bool CDialogBase::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(saveAndValidate);
    DoDataExchange(&dx);
    if (dx.m_failed && dx.m_failedControl)
        dx.m_failedControl->setFocus();
    return !dx.m_failed;
}

void CDialogBase::SetTimer(unsigned id, unsigned periodMs)
{
    KillTimer(id);
    m_timers.insert(id, startTimer(static_cast<int>(periodMs)));
}

void CDialogBase::KillTimer(unsigned id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    killTimer(it.value());
    m_timers.erase(it);
}

namespace {
std::atomic<unsigned> g_postedMessages{0};
}

void CDialogBase::PostMessage(QObject* target, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (!target)
        return;
    auto* event = new PostedMessageEvent(message, wParam, lParam);
    g_postedMessages.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(target, event);
}

void CDialogBase::AcquirePostedMessages()
{
    (void)g_postedMessages.load(std::memory_order_acquire);
}

void CDialogBase::EndDialog(int result)
{
    done(result);
}

bool CDialogBase::OnInitDialog()
{
    return true;
}

void CDialogBase::DoDataExchange(CDataExchange*)
{
}

void CDialogBase::OnTimer(unsigned)
{
}

intptr_t CDialogBase::WindowProc(unsigned, uintptr_t, intptr_t)
{
    return 0;
}

bool CDialogBase::OnCommand(int id)
{
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void CDialogBase::OnOK()
{
    if (UpdateData(true))
        EndDialog(QDialog::Accepted);
}

void CDialogBase::OnCancel()
{
    EndDialog(QDialog::Rejected);
}

bool CDialogBase::event(QEvent* e)
{
    AcquirePostedMessages();
    if (e->type() == kPostedMessageEvent) {
        auto* m = static_cast<PostedMessageEvent*>(e);
        WindowProc(m->message, m->wParam, m->lParam);
        return true;
    }
    return QDialog::event(e);
}

void CDialogBase::timerEvent(QTimerEvent* e)
{
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
        if (it.value() == e->timerId()) {
            OnTimer(it.key());
            return;
        }
    }
    QDialog::timerEvent(e);
}

void CDialogBase::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter on a push button presses it; anywhere else it is the
        // dialog's default command (the default button, else OK).
        if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
            b->click();
            return;
        }
        for (auto* b : findChildren<QPushButton*>()) {
            if (b->isDefault()) {
                b->click();
                return;
            }
        }
        OnCommand(IDOK);
        return;
    }
    case Qt::Key_Escape:
        OnCommand(IDCANCEL);
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void CDialogBase::closeEvent(QCloseEvent* e)
{
    // The close box is the Cancel command; OnCancel decides whether to end.
    e->ignore();
    OnCommand(IDCANCEL);
}

void CDialogBase::reject()
{
    OnCommand(IDCANCEL);
}

void CDialogBase::accept()
{
    OnCommand(IDOK);
}

namespace {
MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}
} // namespace

void SetMessageBoxHook(MessageBoxHook hook)
{
    Hook() = std::move(hook);
}

void MessageBox(const res::Message& text, const res::Message& caption)
{
    if (Hook()) {
        Hook()(text.English(), caption.English());
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption.Shown(), text.Shown(), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace platform

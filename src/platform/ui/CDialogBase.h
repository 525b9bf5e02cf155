#pragma once

#include "res/Message.h"
#include "res/ResourceIds.h"

#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QRect>
#include <QMap>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QColor;
class QEvent;
class QPainter;
class QKeyEvent;
class QTimerEvent;

namespace res {
struct DialogTemplate;
struct ControlTemplate;
}

namespace platform {

// Dialog units. The base units are measured from the dialogs' own font the
// classic way: the average width of the 52 letters and the font's height, so
// that 4 horizontal units are one average character and 8 vertical units
// one line of text.
struct BaseUnits {
    int x;
    int y;
};
BaseUnits DialogBaseUnits();
int DluToPxX(int dlu);
int DluToPxY(int dlu);
// A template rectangle in pixels: its corners are mapped, so that controls
// that touch in dialog units touch in pixels too.
QRect MapDialogRect(int x, int y, int cx, int cy);
QFont DialogFont();
// A one-unit frame around `r` (its last row and column included), drawn so
// that every edge shows at any scale.
void DrawFrameLines(QPainter& p, const QRect& r, const QColor& color);

// A template's group box, drawn the classic way: the title sits on the
// frame's top line. It lies under the controls it surrounds.
class TemplateGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;
    // The title's text, in the box's coordinates.
    QRect TitleRect() const;
    // The frame's top line, in the box's coordinates.
    int FrameTop() const;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// Direction of a data exchange.
class CDataExchange {
public:
    explicit CDataExchange(bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}
    bool m_bSaveAndValidate;
    bool m_failed = false;     // a validation failed; the exchange stops
    QWidget* m_failedControl = nullptr;
};

// A modal dialog built from a template table: controls by id, window timers
// with our own identifiers, posted private messages delivered to WindowProc,
// commands dispatched by control id, and data exchange.
class CDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit CDialogBase(int templateId, QWidget* parent = nullptr);
    ~CDialogBase() override;

    // Builds the controls (once), runs OnInitDialog and then the modal loop.
    int DoModal();
    // Shows the dialog and runs its modal loop until EndDialog. Unlike
    // QDialog::exec, hiding the dialog does not end the loop: a window
    // minimised to the tray is hidden and goes on running.
    int RunModalLoop();
    // Builds the controls and runs OnInitDialog without a modal loop (tests).
    void Create();

    QWidget* GetDlgItem(int id) const;
    template <class T> T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }
    void SetDlgItemText(int id, const QString& text);
    void EnableDlgItem(int id, bool enable);
    // Checks or unchecks a check box or radio button; a radio group may be
    // left with nothing checked.
    void SetChecked(int id, bool checked);

    bool UpdateData(bool saveAndValidate = true);

    void SetTimer(unsigned id, unsigned periodMs);
    void KillTimer(unsigned id);
    bool HasTimer(unsigned id) const { return m_timers.contains(id); }

    // Queues a private message for WindowProc on this dialog's thread; safe
    // from any thread.
    static void PostMessage(QObject* target, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Called by a receiver before it reads a posted event. Qt's event queue
    // orders the post before the delivery with a lock that thread checkers
    // cannot see; this pairs a visible release (at the post) with an acquire.
    static void AcquirePostedMessages();

    void EndDialog(int result);

    // Delivers a command (a menu item or a button id) as a click would.
    void SendCommand(int id) { OnCommand(id); }

    static constexpr int IDOK = res::IDOK;
    static constexpr int IDCANCEL = res::IDCANCEL;

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnTimer(unsigned id);
    virtual intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam);
    // A command from a control (button click) or a menu; returns whether handled.
    virtual bool OnCommand(int id);
    virtual void OnOK();
    virtual void OnCancel();

    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void accept() override;

    const res::DialogTemplate* m_template = nullptr;

private:
    void BuildControls();
    // A control's text as the person reads it: translated in the template's context.
    QString TemplateText(const res::ControlTemplate& c) const;
    void ConnectCommand(const res::ControlTemplate& c, QWidget* w);
    // Widens a control whose text does not fit into free room on its row,
    // or room its neighbour there can spare.
    void FitTexts(const std::vector<std::pair<const res::ControlTemplate*, QWidget*>>& built);
    // Puts each label level with the field on its row, and names an input
    // field after the label on its left.
    void TieLabelsToFields(const std::vector<std::pair<const res::ControlTemplate*, QWidget*>>& built);

    bool m_built = false;
    QMap<int, QWidget*> m_items;
    QMap<unsigned, int> m_timers;   // our id -> Qt timer id
};

// A task-modal message box without owner: text, caption, OK, in the
// desktop's language.
void MessageBox(const res::Message& text, const res::Message& caption);

// Tests and the program without a screen replace the message box (a modal box
// would block them); the hook receives text and caption in English, the words
// the log keeps. An empty function restores the real box.
using MessageBoxHook = std::function<void(const QString& text, const QString& caption)>;
void SetMessageBoxHook(MessageBoxHook hook);

} // namespace platform

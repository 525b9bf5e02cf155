#pragma once

#include <QRect>
#include <QString>

class QButtonGroup;
class QWidget;

namespace res {
struct ControlTemplate;
}

// The controls of a dialog template, one maker per kind of control. Each
// makes the widget with its text (the template's, translated by the dialog)
// and the template's style as a child of `parent`; placing it, tab order and
// commands stay with the dialog.
namespace platform::controls {

QWidget* MakePushButton(const res::ControlTemplate& c, const QString& text, QWidget* parent);
QWidget* MakeBlackRect(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeBlackFrame(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeLabel(const res::ControlTemplate& c, const QString& text, QWidget* parent);
QWidget* MakeIcon(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeGroupBox(const res::ControlTemplate& c, const QString& text, QWidget* parent);
QWidget* MakeEdit(const res::ControlTemplate& c, const QString& text, QWidget* parent);
QWidget* MakeListBox(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeComboBox(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeSlider(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeProgress(const res::ControlTemplate& c, QWidget* parent);
QWidget* MakeCheckBox(const res::ControlTemplate& c, const QString& text, QWidget* parent);
// Radio buttons are exclusive within their group: `group` is the current
// one, made by the group's first button; the caller resets it where a new
// group starts.
QWidget* MakeRadioButton(const res::ControlTemplate& c, const QString& text, QWidget* parent,
                         QButtonGroup** group);

// The maker for the template row's kind.
QWidget* MakeControl(const res::ControlTemplate& c, const QString& text, QWidget* parent,
                     QButtonGroup** radioGroup);

// Where the control lies, in pixels.
QRect ControlRect(const res::ControlTemplate& c);

// A static text shows "&&" as one ampersand; a single "&" only marks a
// mnemonic, which a label without a buddy has no use for.
QString LabelText(const QString& text);

} // namespace platform::controls

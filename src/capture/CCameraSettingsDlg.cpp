/*
 * Builds a modal form with one row per camera control and passes each edit straight to the setter.
 * The constructor walks the controls and MakeEditor picks a widget by control type. Starting
 * values are put into the widgets before their signals are connected, so opening the dialog writes
 * nothing to the camera.
 */
#include "capture/CCameraSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

using platform::V4l2Control;

CCameraSettingsDlg::CCameraSettingsDlg(const std::vector<V4l2Control>& controls, Setter setter, QWidget* parent)
    : QDialog(parent), m_setter(std::move(setter))
{
    setWindowTitle(QStringLiteral("Camera Settings"));
    setModal(true);

    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    for (const V4l2Control& control : controls) {
        QWidget* editor = MakeEditor(control);
        // An inactive or read-only control still gets its row and shows its value, but cannot be
        // edited.
        editor->setEnabled(!control.inactive && !control.readOnly);
        editor->setObjectName(QString::fromStdString(control.name));
        // A push button carries the control's name on its face, so its row label stays empty.
        form->addRow(control.type == V4l2Control::Type::Button ? QString() : QString::fromStdString(control.name),
                     editor);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role. Edits were applied as they were made, so closing has
    // nothing to save or undo.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    resize(420, 480);
}

QWidget* CCameraSettingsDlg::MakeEditor(const V4l2Control& c)
{
    // Copied because the handlers run long after the reference to the control may have ended.
    const uint32_t id = c.id;
    switch (c.type) {
    case V4l2Control::Type::Boolean: {
        auto* box = new QCheckBox;
        box->setChecked(c.value != 0);
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { m_setter(id, on ? 1 : 0); });
        return box;
    }
    case V4l2Control::Type::Menu: {
        auto* combo = new QComboBox;
        for (const auto& [index, text] : c.menu) {
            // The menu index travels as item data because it can differ from the row: with entries
            // 0 and 3, picking the second row must send 3, not 1.
            combo->addItem(QString::fromStdString(text), index);
            if (index == c.value)
                combo->setCurrentIndex(combo->count() - 1);
        }
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, id, combo](int i) { m_setter(id, combo->itemData(i).toInt()); });
        return combo;
    }
    case V4l2Control::Type::Button: {
        auto* button = new QPushButton(QString::fromStdString(c.name));
        connect(button, &QPushButton::clicked, this, [this, id] { m_setter(id, 1); });
        return button;
    }
    case V4l2Control::Type::Integer:
        break;
    }
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("slider"));
    // The range has to come before the value, since a slider clamps its value to the current
    // range, which starts as 0 to 99.
    slider->setRange(c.minimum, c.maximum);
    slider->setSingleStep(c.step);
    // A tenth of the range, but at least one step: 0 to 255 with step 1 pages by 25, while 0 to 5
    // would give 0 and so pages by 1.
    slider->setPageStep(std::max(c.step, (c.maximum - c.minimum) / 10));
    slider->setValue(c.value);
    auto* value = new QLabel(QString::number(c.value));
    value->setMinimumWidth(40);
    auto* reset = new QPushButton(QStringLiteral("Default"));
    reset->setToolTip(QStringLiteral("Default: %1").arg(c.defaultValue));
    const int32_t defaultValue = c.defaultValue;
    connect(slider, &QSlider::valueChanged, this, [this, id, value](int v) {
        value->setNum(v);
        m_setter(id, v);
    });
    // Goes through the slider, so that its valueChanged handler updates the label and calls the
    // setter. At the default already, no signal fires and nothing is sent.
    connect(reset, &QPushButton::clicked, slider, [slider, defaultValue] { slider->setValue(defaultValue); });
    layout->addWidget(slider, 1);
    layout->addWidget(value);
    layout->addWidget(reset);
    return row;
}

/*
 * Builds one editor per camera control and sends each change to the device as it is made.
 * MakeEditor picks a widget by control type and connects it to Apply, which either records the
 * accepted value and has RefreshFlags update the editors, or reports the error and puts the old
 * value back through the entry's show function. Handlers know their control by its index in
 * m_entries, so the list must keep its order while the dialog lives, and the device must outlive
 * the dialog.
 */
#include "app/CCameraSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

using platform::V4l2Control;

CCameraSettingsDlg::CCameraSettingsDlg(const std::vector<V4l2Control>& controls, platform::V4l2ControlSet& device,
                                       QWidget* parent)
    : QDialog(parent), m_device(device)
{
    setWindowTitle(tr("Camera Settings"));
    setModal(true);

    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_entries.reserve(controls.size());
    for (const V4l2Control& control : controls) {
        // The entry goes in before its editor exists because MakeEditor reads the control from the
        // list and stores show there.
        m_entries.push_back({control, nullptr, {}});
        QWidget* editor = MakeEditor(m_entries.size() - 1);
        m_entries.back().editor = editor;
        editor->setEnabled(!control.inactive && !control.readOnly);
        editor->setObjectName(QString::fromStdString(control.name));
        form->addRow(control.type == V4l2Control::Type::Button ? QString() : QString::fromStdString(control.name),
                     editor);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);

    // One line kept free even while empty, so that the controls do not jump
    // when a refusal appears; a long reason wraps.
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setMinimumHeight(m_status->fontMetrics().height());
    m_status->setAccessibleName(tr("Status"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    resize(420, 480);
}

void CCameraSettingsDlg::Apply(size_t index, int32_t value)
{
    Entry& e = m_entries[index];
    if (!m_device.SetControl(e.control.id, value)) {
        const int err = m_device.LastErrno();
        // The driver's control name and the system's words for the error
        // stay as they come.
        const QString why = err ? QString::fromStdString(std::generic_category().message(err)) : tr("refused");
        m_status->setText(tr("%1: %2").arg(QString::fromStdString(e.control.name), why));
        // control.value still holds the last accepted value. If 50 was accepted and 60 is refused,
        // the slider and its number go back to 50; show blocks the widget's signals, so Apply is
        // not called again. Push buttons have no show.
        if (e.show)
            e.show(e.control.value);
        return;
    }
    e.control.value = value;
    m_status->clear();
    RefreshFlags();
}

void CCameraSettingsDlg::RefreshFlags()
{
    // The driver tells no one which controls a change affects: ask for all.
    for (Entry& e : m_entries) {
        // A control whose flags cannot be read keeps its editor as it is.
        if (m_device.QueryFlags(&e.control))
            e.editor->setEnabled(!e.control.inactive && !e.control.readOnly);
    }
}

// Initial values are set before the signals are connected, so building the dialog writes nothing
// to the camera and Apply cannot run before m_status exists. The widget comes back without a
// parent; the form's addRow adopts it.
QWidget* CCameraSettingsDlg::MakeEditor(size_t index)
{
    Entry& e = m_entries[index];
    const V4l2Control& c = e.control;
    switch (c.type) {
    case V4l2Control::Type::Boolean: {
        auto* box = new QCheckBox;
        box->setChecked(c.value != 0);
        connect(box, &QCheckBox::toggled, this, [this, index](bool on) { Apply(index, on ? 1 : 0); });
        e.show = [box](int32_t v) {
            const QSignalBlocker quiet(box);
            box->setChecked(v != 0);
        };
        return box;
    }
    case V4l2Control::Type::Menu: {
        auto* combo = new QComboBox;
        for (const auto& [item, text] : c.menu) {
            combo->addItem(QString::fromStdString(text), item);
            if (item == c.value)
                combo->setCurrentIndex(combo->count() - 1);
        }
        // Item data carries the control's menu number, which may differ from the row: with items 1
        // and 3, choosing row 1 applies 3.
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, index, combo](int i) { Apply(index, combo->itemData(i).toInt()); });
        e.show = [combo](int32_t v) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(combo->findData(v));
        };
        return combo;
    }
    case V4l2Control::Type::Button: {
        auto* button = new QPushButton(QString::fromStdString(c.name));
        connect(button, &QPushButton::clicked, this, [this, index] { Apply(index, 1); });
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
    slider->setRange(c.minimum, c.maximum);
    slider->setSingleStep(c.step);
    // A tenth of the range, but at least one step: 0 to 255 with step 1 gives 25, while 0 to 5
    // gives 0 and is raised to 1.
    slider->setPageStep(std::max(c.step, (c.maximum - c.minimum) / 10));
    slider->setValue(c.value);
    auto* value = new QLabel(QString::number(c.value));
    value->setMinimumWidth(40);
    auto* reset = new QPushButton(tr("Default"));
    reset->setToolTip(tr("Default: %1").arg(c.defaultValue));
    const int32_t defaultValue = c.defaultValue;
    // The label is set before Apply because a refusal makes show write the old number; the other
    // way round, the refused one would stay visible.
    connect(slider, &QSlider::valueChanged, this, [this, index, value](int v) {
        value->setNum(v);
        Apply(index, v);
    });
    // Goes through the slider so that valueChanged does the applying; if the slider is already at
    // the default, nothing is sent.
    connect(reset, &QPushButton::clicked, slider, [slider, defaultValue] { slider->setValue(defaultValue); });
    e.show = [slider, value](int32_t v) {
        const QSignalBlocker quiet(slider);
        slider->setValue(v);
        value->setNum(v);
    };
    layout->addWidget(slider, 1);
    layout->addWidget(value);
    layout->addWidget(reset);
    return row;
}

// Every dialog template, built in the font the dialogs really use: each text
// fits its control, each label sits level with the text of the field on its
// row, no two controls overlap except a group box and what it surrounds, and
// a group box lies under its contents.
#include "platform/ui/CDialogBase.h"
#include "res/DialogTemplates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using platform::CDialogBase;
using platform::TemplateGroupBox;

// Every template there is: resource numbers are 16-bit.
std::vector<int> TemplateIds()
{
    std::vector<int> ids;
    for (int id = 0; id <= 0xFFFF; ++id)
        if (res::FindDialogTemplate(id))
            ids.push_back(id);
    return ids;
}

QString Name(const QWidget* w)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return QStringLiteral("%1 \"%2\"").arg(w->metaObject()->className(), b->text());
    if (auto* l = qobject_cast<const QLabel*>(w))
        return QStringLiteral("label \"%1\"").arg(l->text());
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return QStringLiteral("group box \"%1\"").arg(g->title());
    return QStringLiteral("%1 at %2,%3").arg(w->metaObject()->className()).arg(w->x()).arg(w->y());
}

// A text's width as shown: with a mnemonic marker, "&&" is one "&" and "&x"
// is "x". Its height is the font's, ascent and descent (the line of text 8
// vertical dialog units stand for).
QSize ShownTextSize(const QFontMetrics& fm, const QString& text, bool mnemonic)
{
    return fm.size(mnemonic ? Qt::TextShowMnemonic : 0, text);
}

// Where the one line of a control's text lies, in the dialog's coordinates,
// as the style lays it out (a slider: its handle).
QRect TextBand(const QWidget* w)
{
    const QFontMetrics fm(w->font());
    QStyle* style = w->style();
    QRect r;
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        r = style->itemTextRect(fm, l->contentsRect(), static_cast<int>(l->alignment()), true, l->text());
    } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        // As QLineEdit paints: one line centred in the style's contents.
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &opt, e);
        r = QRect(contents.x(), contents.y() + (contents.height() - fm.height() + 1) / 2, contents.width(), fm.height());
    } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        const QRect field = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        r = style->itemTextRect(fm, field, Qt::AlignLeft | Qt::AlignVCenter, true, QStringLiteral("X"));
    } else if (auto* s = qobject_cast<const QSlider*>(w)) {
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = s->sliderPosition();
        opt.tickPosition = s->tickPosition();
        opt.tickInterval = s->tickInterval();
        r = style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    } else if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox*>(w))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton*>(w))
            contents = QStyle::SE_RadioButtonContents;
        const QRect area = style->subElementRect(contents, &opt, b);
        r = style->itemTextRect(fm, area, Qt::AlignLeft | Qt::AlignVCenter, true, b->text());
    } else {
        return {};
    }
    return r.translated(w->pos());
}

// The room a control gives its text, and the text, in its own coordinates.
struct TextRoom {
    QRect room;
    QSize text;
};

bool Room(const QWidget* w, TextRoom* out)
{
    const QFontMetrics fm(w->font());
    QStyle* style = w->style();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty())
            return false;
        *out = {l->contentsRect(), {ShownTextSize(fm, l->text(), l->buddy() != nullptr).width(), fm.height()}};
        return true;
    }
    if (auto* g = qobject_cast<const TemplateGroupBox*>(w)) {
        if (g->title().isEmpty())
            return false;
        // The title interrupts the frame's top line, inside its corners.
        const int margin = platform::DialogBaseUnits().x;
        *out = {QRect(margin, 0, g->width() - 2 * margin, g->height()), {ShownTextSize(fm, g->title(), true).width(), fm.height()}};
        out->room.setLeft(g->TitleRect().left());
        return true;
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox*>(w))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton*>(w))
            contents = QStyle::SE_RadioButtonContents;
        *out = {style->subElementRect(contents, &opt, b), {ShownTextSize(fm, b->text(), true).width(), fm.height()}};
        return true;
    }
    return false;
}

bool IsLabelField(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QSlider*>(w)
        || qobject_cast<const QAbstractButton*>(w);
}

class LayoutTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        dlg = std::make_unique<CDialogBase>(GetParam());
        dlg->Create();
        for (QObject* o : dlg->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
                controls.push_back(w);
        ASSERT_FALSE(controls.empty());
    }
    std::unique_ptr<CDialogBase> dlg;
    std::vector<QWidget*> controls; // in stacking order, bottom first
};

TEST(DialogFont, IsTheFontTheTemplatesAreLaidOutIn)
{
    EXPECT_EQ(QFontInfo(platform::DialogFont()).family(), "Liberation Sans")
        << "fonts-liberation2 is missing: the dialogs fall back to another face";
    const QFontMetrics fm(platform::DialogFont());
    // The classic base units: 4 horizontal units are one average letter, 8
    // vertical units one line of text.
    EXPECT_NEAR(platform::DluToPxX(4 * 52), fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), 26);
    EXPECT_EQ(platform::DluToPxY(8), fm.height());
}

TEST_P(LayoutTest, EveryTextFitsItsControl)
{
    for (QWidget* w : controls) {
        TextRoom t;
        if (!Room(w, &t))
            continue;
        EXPECT_LE(t.text.width(), t.room.width()) << Name(w).toStdString() << " is cut on the right";
        EXPECT_LE(t.text.height(), t.room.height()) << Name(w).toStdString() << " is cut at the bottom";
    }
}

TEST_P(LayoutTest, EveryLabelSitsLevelWithTheTextOfTheFieldOnItsRow)
{
    for (QWidget* w : controls) {
        auto* label = qobject_cast<QLabel*>(w);
        if (!label || label->text().isEmpty())
            continue;
        const QRect lr = label->geometry();
        // The field on the label's row: the nearest one beside it.
        QWidget* field = nullptr;
        int best = 0;
        for (QWidget* f : controls) {
            if (!IsLabelField(f))
                continue;
            const QRect fr = f->geometry();
            if (std::min(lr.bottom(), fr.bottom()) <= std::max(lr.top(), fr.top()))
                continue;
            const int gap = fr.left() > lr.left() ? fr.left() - lr.right() : lr.left() - fr.right();
            if (gap < -1)
                continue;
            if (!field || gap < best) {
                field = f;
                best = gap;
            }
        }
        if (!field)
            continue;
        const int labelMid = TextBand(label).center().y();
        const int fieldMid = TextBand(field).center().y();
        EXPECT_NEAR(labelMid, fieldMid, 1) << Name(label).toStdString() << " beside " << Name(field).toStdString();
    }
}

TEST_P(LayoutTest, SiblingsDoNotOverlapAndGroupBoxesLieUnderTheirContents)
{
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (!a->geometry().intersects(b->geometry()))
                continue;
            // Only a group box and what lies wholly inside it; the box first
            // (under it) in the stacking order.
            auto* box = qobject_cast<TemplateGroupBox*>(a);
            const bool contains = box && box->geometry().contains(b->geometry());
            EXPECT_TRUE(contains) << Name(a).toStdString() << " and " << Name(b).toStdString() << " overlap"
                                  << (qobject_cast<TemplateGroupBox*>(b) ? " (the group box lies on top)" : "");
            if (contains) {
                // Inside the frame, clear of the title line.
                const QRect inner = box->geometry().adjusted(2, box->TitleRect().bottom() + 2, -2, -2);
                EXPECT_TRUE(inner.contains(b->geometry()))
                    << Name(b).toStdString() << " touches the frame of " << Name(box).toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTemplate, LayoutTest, ::testing::ValuesIn(TemplateIds()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Template" + std::to_string(info.param);
                         });

} // namespace

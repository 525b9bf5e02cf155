// Every dialog template, built in each desktop font the dialogs may get
// (Liberation Sans, Noto Sans, DejaVu Sans, Cantarell at 9, 10 and 11 points,
// and the tests' own 11 px face): each text fits its control, each label sits
// level with the text of the field on its row, no two controls overlap except
// a group box and what it surrounds, a group box lies under its contents, and
// every frame shows all four edges. ctest runs it at scales 1, 1.5 and 2
// (QT_SCALE_FACTOR), in English and, with LANGUAGE, in German and French:
// the dialogs are translated as the program translates them.
#include "common/TempDir.h"
#include "platform/ui/CDialogBase.h"
#include "res/DialogTemplates.h"
#include "res/ResourceIds.h"
#include "app/CSetupDlg.h"
#include "translations/Translations.h"

#include <QApplication>
#include <QPainter>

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
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using platform::CDialogBase;

// The program's translator set-up, from the locale the test runs in.
class LanguageEnvironment : public ::testing::Environment {
public:
    void SetUp() override { language = translations::Install(*QCoreApplication::instance()); }
    static inline QString language;
};
[[maybe_unused]] const auto* const kLanguage = ::testing::AddGlobalTestEnvironment(new LanguageEnvironment);

TEST(DialogLanguage, IsTheOneAskedFor)
{
    // A translation that failed to load would test the English texts again.
    const QString asked = qEnvironmentVariable("LANGUAGE");
    if (!asked.isEmpty()) {
        EXPECT_EQ(LanguageEnvironment::language, asked.left(2));
    }
}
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

struct FontCase {
    const char* family;
    int points; // 0: the tests' own 11 px
};

std::vector<FontCase> Fonts()
{
    std::vector<FontCase> fonts{{"Liberation Sans", 0}};
    for (const char* family : {"Liberation Sans", "Noto Sans", "DejaVu Sans", "Cantarell"})
        for (int points : {9, 10, 11})
            fonts.push_back({family, points});
    return fonts;
}

QFont MakeFont(const FontCase& f)
{
    QFont font{QString::fromUtf8(f.family)};
    if (f.points)
        font.setPointSize(f.points);
    else
        font.setPixelSize(11);
    return font;
}

std::string FontName(const FontCase& f)
{
    std::string family;
    for (const char* c = f.family; *c; ++c)
        if (*c != ' ')
            family += *c;
    return family + "_" + (f.points ? std::to_string(f.points) + "pt" : std::string("11px"));
}

// The application's font for one test: the dialogs take it as the desktop's.
class AppFont {
public:
    explicit AppFont(const QFont& font) : m_saved(QApplication::font()) { QApplication::setFont(font); }
    ~AppFont() { QApplication::setFont(m_saved); }

private:
    QFont m_saved;
};

// Whether every edge of a one-unit frame on the outermost units of `r`
// (widget coordinates) shows `color` in a picture of the widget taken at its
// device-pixel ratio: each sampled point of an edge has the colour in one of
// the device pixels its unit covers.
bool FrameWhole(const QImage& shot, const QRect& r, const QColor& color, QString* why, const QRect& title = {})
{
    const qreal dpr = shot.devicePixelRatio();
    auto any = [&](int x0, int y0) {
        for (int y = int(y0 * dpr); y < int(std::ceil((y0 + 1) * dpr)); ++y)
            for (int x = int(x0 * dpr); x < int(std::ceil((x0 + 1) * dpr)); ++x)
                if (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() && shot.pixelColor(x, y).rgb() == color.rgb())
                    return true;
        return false;
    };
    for (int i = 1; i <= 5; ++i) {
        const int x = r.left() + r.width() * i / 6, y = r.top() + r.height() * i / 6;
        const struct {
            const char* edge;
            int x, y;
        } points[] = {{"top", x, r.top()}, {"bottom", x, r.bottom()}, {"left", r.left(), y}, {"right", r.right(), y}};
        for (const auto& p : points) {
            if (title.contains(p.x, p.y))
                continue; // the title interrupts the top line
            if (!any(p.x, p.y)) {
                const QPoint d(int(p.x * dpr), int(p.y * dpr));
                *why = QStringLiteral("its %1 edge is missing at %2,%3 (%4 there)")
                           .arg(p.edge)
                           .arg(p.x)
                           .arg(p.y)
                           .arg(shot.rect().contains(d) ? shot.pixelColor(d).name() : QStringLiteral("outside"));
                return false;
            }
        }
    }
    return true;
}

class LayoutTest : public ::testing::TestWithParam<std::tuple<int, FontCase>> {
protected:
    void SetUp() override
    {
        const FontCase& f = std::get<1>(GetParam());
        font = std::make_unique<AppFont>(MakeFont(f));
        ASSERT_EQ(QFontInfo(platform::DialogFont()).family().toStdString(), f.family)
            << "the font is not installed (scripts/install-deps)";
        dlg = std::make_unique<CDialogBase>(std::get<0>(GetParam()));
        dlg->Create();
        for (QObject* o : dlg->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
                controls.push_back(w);
        ASSERT_FALSE(controls.empty());
    }
    void TearDown() override
    {
        dlg.reset();
        font.reset();
    }
    std::unique_ptr<AppFont> font;
    std::unique_ptr<CDialogBase> dlg;
    std::vector<QWidget*> controls; // in stacking order, bottom first
};

TEST(DialogFont, IsTheDesktopFontAndTheBaseUnitsComeFromIt)
{
    QFont desktop(QStringLiteral("DejaVu Sans"));
    desktop.setPointSize(10);
    const AppFont font(desktop);
    EXPECT_EQ(QFontInfo(platform::DialogFont()).family(), "DejaVu Sans");
    EXPECT_EQ(platform::DialogFont().pointSize(), 10);
    const QFontMetrics fm(platform::DialogFont());
    // The classic base units: 4 horizontal units are one average letter, 8
    // vertical units one line of text.
    EXPECT_NEAR(platform::DluToPxX(4 * 52), fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), 26);
    EXPECT_EQ(platform::DluToPxY(8), fm.height());
}

TEST_P(LayoutTest, EveryGroupBoxFrameIsDrawnWhole)
{
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    for (QWidget* w : controls) {
        auto* box = qobject_cast<TemplateGroupBox*>(w);
        if (!box)
            continue;
        const QImage shot = box->grab().toImage();
        QString why;
        const QRect frame = box->rect().adjusted(0, box->FrameTop(), -1, -1);
        const QRect title = box->TitleRect().adjusted(-2, 0, 2, 0);
        EXPECT_TRUE(FrameWhole(shot, frame, box->palette().color(QPalette::Mid), &why, title))
            << Name(box).toStdString() << ": " << why.toStdString() << " at scale " << shot.devicePixelRatio();
    }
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

INSTANTIATE_TEST_SUITE_P(EveryTemplateAndFont, LayoutTest,
                         ::testing::Combine(::testing::ValuesIn(TemplateIds()), ::testing::ValuesIn(Fonts())),
                         [](const ::testing::TestParamInfo<std::tuple<int, FontCase>>& info) {
                             return "Template" + std::to_string(std::get<0>(info.param)) + "_"
                                 + FontName(std::get<1>(info.param));
                         });

// The empty logo preview of Setup: a white box with a black frame whose four
// edges show at every scale.
class SetupPreviewFrameTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(SetupPreviewFrameTest, EmptyPreviewFrameIsWhole)
{
    TempConfigHome home;
    const AppFont font(MakeFont(GetParam()));
    Settings settings;
    CSetupDlg setup(settings);
    setup.OpenDialog();
    setup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    const QImage shot = setup.grab().toImage();
    QString why;
    EXPECT_TRUE(FrameWhole(shot, setup.PreviewArea(), Qt::black, &why))
        << why.toStdString() << " at scale " << shot.devicePixelRatio();
}

INSTANTIATE_TEST_SUITE_P(Fonts, SetupPreviewFrameTest, ::testing::ValuesIn(Fonts()),
                         [](const ::testing::TestParamInfo<FontCase>& info) { return FontName(info.param); });

} // namespace

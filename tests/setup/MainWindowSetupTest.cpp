#include "common/MainDialogFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

class MainWindowSetupTest : public MainDialogFixture {};

TEST_F(MainWindowSetupTest, SetupOkShowsTheNewCaptionAndRestartsTheCountdown)
{
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    bool sawSetup = false;
    QTimer::singleShot(0, dlg.get(), [&] {
        auto* setupDlg = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_EQ(setupDlg, setup);
        sawSetup = true;
        auto* caption = setupDlg->Item<QLineEdit>(1023);
        caption->selectAll();
        QTest::keyClicks(caption, "Front door");
        auto* interval = setupDlg->Item<QLineEdit>(1019);
        interval->selectAll();
        QTest::keyClicks(interval, "30");
        QTest::mouseClick(setupDlg->GetDlgItem(1), Qt::LeftButton);
    });
    QTest::mouseClick(dlg->GetDlgItem(12345), Qt::LeftButton);
    ASSERT_TRUE(sawSetup);
    EXPECT_EQ(dlg->Item<QLineEdit>(1040)->text(), "Front door");
    EXPECT_EQ(dlg->m_strCaption, "Front door");
    EXPECT_EQ(dlg->m_nCountdown, 30);
    EXPECT_EQ(setup->m_applied.strCaptionText, "Front door");
}

} // namespace

#include "SetupFixture.h"

#include "settings/CAdvancedUploadDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

using platform::DluToPxX;
using platform::DluToPxY;

class AdvancedUploadTest : public SetupFixture {
protected:
    // Clicks "Advanced..." and runs `drive` on the advanced dialog from
    // inside its modal loop; false when no dialog came up.
    bool RunAdvanced(const std::function<void(CAdvancedUploadDlg&)>& drive)
    {
        bool seen = false;
        auto* timer = new QTimer(dlg.get());
        auto tries = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [&seen, timer, tries, drive] {
            if (auto* adv = qobject_cast<CAdvancedUploadDlg*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                seen = true;
                drive(*adv);
                return;
            }
            if (++*tries > 300) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(10);
        Click(1041);
        return seen;
    }
    static void TypeInto(CAdvancedUploadDlg& adv, int id, const QString& text)
    {
        auto* e = qobject_cast<QLineEdit*>(adv.GetDlgItem(id));
        ASSERT_NE(e, nullptr);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    static void ClickIn(CAdvancedUploadDlg& adv, int id)
    {
        QWidget* w = adv.GetDlgItem(id);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
    }
};

TEST_F(AdvancedUploadTest, TemplateBuildsEveryControl)
{
    Open();
    CAdvancedUploadDlg adv(*dlg, dlg.get());
    adv.Create();
    EXPECT_EQ(adv.windowTitle(), "Advanced upload settings");
    EXPECT_EQ(adv.size(), QSize(DluToPxX(260), DluToPxY(178)));
    struct Row {
        int id;
        const char* text;
        int x, y;
    } rows[] = {
        {1101, "Passive mode", 70, 20}, {1102, "None", 70, 35},   {1103, "FTP over TLS", 112, 35},
        {1104, "SFTP", 180, 35},        {1105, "", 70, 52},       {1106, "...", 230, 52},
        {1107, "", 70, 74},             {1108, "...", 230, 74},   {1109, "", 70, 116},
        {1110, "", 70, 134},            {1, "OK", 152, 159},      {2, "Cancel", 205, 159},
    };
    for (const Row& r : rows) {
        QWidget* w = adv.GetDlgItem(r.id);
        ASSERT_NE(w, nullptr) << r.id;
        EXPECT_EQ(w->pos(), QPoint(DluToPxX(r.x), DluToPxY(r.y))) << r.id;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), r.text) << r.id;
        }
    }
    QStringList groups;
    for (auto* g : adv.findChildren<QGroupBox*>())
        groups << g->title();
    groups.sort();
    EXPECT_EQ(groups, QStringList({"Archive retention", "Connection"}));
    // Defaults: active plain FTP, every archive copy kept.
    EXPECT_FALSE(qobject_cast<QCheckBox*>(adv.GetDlgItem(1101))->isChecked());
    EXPECT_TRUE(qobject_cast<QRadioButton*>(adv.GetDlgItem(1102))->isChecked());
    EXPECT_EQ(qobject_cast<QLineEdit*>(adv.GetDlgItem(1109))->text(), "0");
    EXPECT_EQ(qobject_cast<QLineEdit*>(adv.GetDlgItem(1110))->text(), "0");
    // The button in Setup's upload group leaves every other control in place.
    EXPECT_EQ(Item(1041)->pos(), QPoint(DluToPxX(203), DluToPxY(189)));
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(1041))->text(), "Advanced...");
}

TEST_F(AdvancedUploadTest, ButtonFollowsTheUploadCheckBox)
{
    StoreInt("Upload", "FTPUpload", 0);
    Open();
    EXPECT_FALSE(Item(1041)->isEnabled());
    Click(1034);
    EXPECT_TRUE(Item(1041)->isEnabled());
}

TEST_F(AdvancedUploadTest, OkKeepsWorkingValuesThatSetupsOkSavesAndApplies)
{
    Open();
    const std::string before = IniText();
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        ClickIn(adv, 1101);
        ClickIn(adv, 1103);
        TypeInto(adv, 1105, "/etc/cam/ca.pem");
        TypeInto(adv, 1109, "30");
        TypeInto(adv, 1110, "500");
        ClickIn(adv, 1);
    }));
    EXPECT_EQ(dlg->m_bFtpPassive, 1);
    EXPECT_EQ(dlg->m_strFtpSecurity, "tls");
    EXPECT_EQ(dlg->m_strFtpCAFile, "/etc/cam/ca.pem");
    EXPECT_EQ(dlg->m_nArchiveDays, 30u);
    EXPECT_EQ(dlg->m_nArchiveMaxMB, 500u);
    EXPECT_EQ(IniText(), before) << "nothing saved before Setup's OK";
    EXPECT_EQ(dlg->m_applied.strFtpSecurity, "none") << "nothing applied before Setup's OK";

    Click(1);
    EXPECT_EQ(Stored("FTP", "Passive"), "1");
    EXPECT_EQ(Stored("FTP", "Security"), "tls");
    EXPECT_EQ(Stored("FTP", "CAFile"), "/etc/cam/ca.pem");
    EXPECT_EQ(Stored("FTP", "KeyFile"), "");
    EXPECT_EQ(Stored("Upload", "ArchiveDays"), "30");
    EXPECT_EQ(Stored("Upload", "ArchiveMaxMB"), "500");
    EXPECT_EQ(dlg->m_applied.strFtpSecurity, "tls");
    EXPECT_EQ(dlg->m_applied.nArchiveMaxMB, 500u);

    // A new settings object reads them back; the next opening shows them.
    Make();
    Open();
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        EXPECT_TRUE(qobject_cast<QCheckBox*>(adv.GetDlgItem(1101))->isChecked());
        EXPECT_TRUE(qobject_cast<QRadioButton*>(adv.GetDlgItem(1103))->isChecked());
        EXPECT_EQ(qobject_cast<QLineEdit*>(adv.GetDlgItem(1109))->text(), "30");
        ClickIn(adv, 2);
    }));
}

TEST_F(AdvancedUploadTest, CancelAndABadNumberChangeNothing)
{
    StoreString("FTP", "Security", "SFTP");
    StoreString("FTP", "KeyFile", "/home/cam/.ssh/id_ed25519");
    Open();
    EXPECT_EQ(dlg->m_strFtpSecurity, "sftp") << "a known word in any case";
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        ClickIn(adv, 1102);
        TypeInto(adv, 1107, "");
        ClickIn(adv, 2);
    }));
    EXPECT_EQ(dlg->m_strFtpSecurity, "sftp");
    EXPECT_EQ(dlg->m_strFtpKeyFile, "/home/cam/.ssh/id_ed25519");

    ASSERT_TRUE(RunAdvanced([this](CAdvancedUploadDlg& adv) {
        TypeInto(adv, 1109, "99999");
        ClickIn(adv, 1);
        EXPECT_TRUE(adv.isVisible()) << "a bad number keeps the dialog open";
        EXPECT_EQ(messages.size(), 1);
        ClickIn(adv, 2);
    }));
    EXPECT_EQ(dlg->m_nArchiveDays, 0u);
}

} // namespace

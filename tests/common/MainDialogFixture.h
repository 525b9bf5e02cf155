/*
 * Builds a fresh dialog for each test and takes it down afterwards. The message box hook is set
 * before the dialog exists, so boxes raised during its creation are recorded too.
 */
#pragma once

#include "engine/StillCamera.h"
#include "app/CVornetCamDlg.h"
#include "common/TempDir.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "app/CSetupDlg.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// A real main dialog on the offscreen platform with its settings in a
// temporary settings home; message boxes are recorded instead of shown.
class MainDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetRegistryKey("Vornet Technologies", "");
        platform::SetMessageBoxHook([this](const QString& text, const QString& caption) {
            messages << caption + ": " + text;
        });
        dlg = std::make_unique<CVornetCamDlg>();
        dlg->Create();
        setup = dlg->m_pSettings.get();
    }
    void TearDown() override
    {
        // The dialog goes while the hook is still set, so boxes raised on closing are recorded.
        // The hook captures this and has to be cleared before the fixture is destroyed.
        if (dlg)
            dlg->DestroyWindow();
        dlg.reset();
        platform::SetMessageBoxHook({});
    }

    QStringList LogLines() const
    {
        QStringList lines;
        for (int i = 0; i < dlg->m_lbLog->count(); ++i)
            lines << dlg->m_lbLog->item(i)->text();
        return lines;
    }

    TempConfigHome home;
    QStringList messages;
    std::unique_ptr<CVornetCamDlg> dlg;
    // Borrowed from dlg, so it is valid only until TearDown resets dlg.
    Settings* setup = nullptr;
};

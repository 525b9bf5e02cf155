#pragma once

#include "res/ResourceIds.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

// The open-file dialog that picks the logo: the caller's options are used
// exactly as passed, and the dialog is shown centred on the screen rather
// than over its parent.
class CKSFileDialog {
public:
    // Option flags.
    static constexpr unsigned OFN_OVERWRITEPROMPT = 0x00000002; // save: confirm replacing a file
    static constexpr unsigned OFN_FILEMUSTEXIST = 0x00001000;   // open: only existing files

    static constexpr int IDOK = res::IDOK;
    static constexpr int IDCANCEL = res::IDCANCEL;

    // `filter` is in the classic "description|patterns|...||" form, patterns
    // separated by ";".
    CKSFileDialog(bool bOpenFileDialog, const QString& defExt, const QString& fileName, unsigned flags,
                  const QString& filter, QWidget* pParentWnd = nullptr);

    // The window kept disabled while the dialog runs (the program's main window).
    void SetParentWnd(QWidget* parent) { m_pParentWnd = parent; }

    // IDOK with a chosen file, else IDCANCEL.
    int DoModal();
    // Full path of the chosen file, after DoModal returned IDOK.
    QString GetPathName() const { return m_strPathName; }

    // The classic filter as Qt name filters: "Description (*.a *.b)", the
    // description translated (context "CKSFileDialog").
    static QStringList NameFilters(const QString& filter);

private:
    bool m_bOpenFileDialog;
    QString m_strDefExt;
    QString m_strFileName;
    unsigned m_flags;
    QStringList m_nameFilters;
    QPointer<QWidget> m_pParentWnd;
    QString m_strPathName;
};

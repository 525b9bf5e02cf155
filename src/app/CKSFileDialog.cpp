#include "app/CKSFileDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

CKSFileDialog::CKSFileDialog(bool bOpenFileDialog, const QString& defExt, const QString& fileName,
                             unsigned flags, const QString& filter, QWidget* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(defExt),
      m_strFileName(fileName),
      m_flags(flags),
      m_nameFilters(NameFilters(filter)),
      m_pParentWnd(pParentWnd)
{
}

QStringList CKSFileDialog::NameFilters(const QString& filter)
{
    // Qt reads the patterns from the parenthesis at the end of a filter name,
    // separated by blanks; the classic form keeps them in the next field,
    // separated by ";". The description's own parenthesis only repeats them
    // (not always completely), so it gives way to the real list.
    QStringList out;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.isEmpty())
            break;
        if (description.endsWith(u')')) {
            const qsizetype open = description.lastIndexOf(u'(');
            if (open > 0)
                description = description.left(open).trimmed();
        }
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            if (!p.trimmed().isEmpty())
                patterns << p.trimmed();
        }
        // The description in the desktop's language; the patterns as they are.
        description = QCoreApplication::translate("CKSFileDialog", description.toUtf8().constData());
        out << QStringLiteral("%1 (%2)").arg(description, patterns.join(u' '));
    }
    return out;
}

int CKSFileDialog::DoModal()
{
    QPointer<QWidget> focus = QApplication::focusWidget();

    // No parent widget: the dialog must stay usable while the parent window
    // (and with it every window it owns) is disabled.
    QFileDialog dlg(nullptr);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (m_bOpenFileDialog)
        dlg.setFileMode((m_flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    else
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !(m_flags & OFN_OVERWRITEPROMPT));
    dlg.setNameFilters(m_nameFilters);
    dlg.setDefaultSuffix(m_strDefExt);
    if (!m_strFileName.isEmpty())
        dlg.selectFile(m_strFileName);
    dlg.setWindowModality(Qt::ApplicationModal);

    // Centred on the screen of the parent (else the primary screen); an
    // explicit position also keeps Qt from placing it over a parent.
    QScreen* screen = m_pParentWnd ? m_pParentWnd->screen() : QGuiApplication::primaryScreen();
    dlg.adjustSize();
    if (screen)
        dlg.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, dlg.size(),
                                            screen->availableGeometry()));

    const bool disableParent = m_pParentWnd && m_pParentWnd->isEnabled();
    if (disableParent)
        m_pParentWnd->setEnabled(false);

    const int result = dlg.exec();

    if (disableParent && m_pParentWnd)
        m_pParentWnd->setEnabled(true);
    if (focus)
        focus->setFocus();

    if (result != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return IDCANCEL;
    m_strPathName = dlg.selectedFiles().constFirst();
    return IDOK;
}

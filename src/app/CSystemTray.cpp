#include "app/CSystemTray.h"

#include "platform/ui/CDialogBase.h"
#include "res/DialogTemplates.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QWidget>

std::function<bool()> CSystemTray::IsAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
std::function<time_t()> CSystemTray::Now = [] { return time(nullptr); };

namespace {

struct MenuItem {
    const char* text; // nullptr for a separator; English, translated as the menu is made
    unsigned command;
};

const MenuItem kTrayMenu[] = {
    {QT_TRANSLATE_NOOP("CSystemTray", "&About Vornet Cam..."), res::ID_TRAY_ABOUT},
    {nullptr, 0},
    {QT_TRANSLATE_NOOP("CSystemTray", "&Grab && Upload now"), res::ID_TRAY_GRAB_NOW},
    {nullptr, 0},
    {QT_TRANSLATE_NOOP("CSystemTray", "&Restore"), res::ID_TRAY_RESTORE},
    {QT_TRANSLATE_NOOP("CSystemTray", "E&xit"), res::ID_TRAY_EXIT},
};

} // namespace

CSystemTray::CSystemTray(QObject* parent) : QObject(parent) {}

CSystemTray::~CSystemTray()
{
    DeleteIcon();
    m_wiggleIcons.clear();
    if (m_qtTimer)
        killTimer(m_qtTimer);
    // The icon before its menu: a D-Bus icon still refers to the exported menu.
    delete m_icon;
    m_icon = nullptr;
    m_menu.reset();
}

bool CSystemTray::AddIcon(QWidget* target, unsigned, const QString& tip, const QIcon& icon, unsigned id)
{
    if (!IsAvailable()) {
        m_bIconAdded = false;
        return false;
    }
    m_target = target;
    m_id = id;
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            Notify what = Notify::Other;
            if (reason == QSystemTrayIcon::DoubleClick) {
                what = Notify::LeftDoubleClick;
            } else if (reason == QSystemTrayIcon::Trigger) {
                // A StatusNotifier host calls Activate for a click and never
                // reports a double-click; an XEmbed icon reports the press of
                // every click and has a place on the screen, which a D-Bus
                // icon never has.
                if (m_icon->geometry().isEmpty())
                    what = Notify::Activate;
            }
            // Context: Qt shows the icon's menu itself (popped up at the
            // mouse on an XEmbed tray, by the host over D-Bus).
            OnIconNotify(m_id, what);
        });
        m_menu = LoadMenu();
        for (QAction* action : m_menu->actions()) {
            const unsigned command = action->data().toUInt();
            if (command)
                connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
        }
        // Set before the icon shows: Qt exports the menu over D-Bus only
        // when the icon has one (else the item says it has no menu).
        m_icon->setContextMenu(m_menu.get());
        // Exported over D-Bus, a text's first "&" becomes the mnemonic mark
        // and the rest stay as they are: "&&" would show as two ampersands
        // in the host's menu, so such texts carry a single one there.
        if (m_menu->platformMenu()) {
            for (QAction* action : m_menu->actions()) {
                QString text = action->text();
                const qsizetype mnemonic = text.indexOf(QLatin1Char('&'));
                if (mnemonic >= 0 && text.mid(mnemonic, 2) != QLatin1String("&&"))
                    text = text.left(mnemonic + 1) + text.mid(mnemonic + 1).replace(QLatin1String("&&"), QLatin1String("&"));
                action->setText(text);
            }
        }
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip.left(127));
    m_icon->show();
    m_bIconAdded = true;
    return true;
}

void CSystemTray::DeleteIcon()
{
    if (!m_bIconAdded)
        return;
    if (m_icon)
        m_icon->hide();
    m_bIconAdded = false;
}

bool CSystemTray::ChangeIcon(const QIcon& icon)
{
    if (!m_bIconAdded || !m_icon)
        return false;
    m_icon->setIcon(icon);
    return true;
}

QIcon CSystemTray::CurrentIcon() const
{
    return m_bIconAdded && m_icon ? m_icon->icon() : QIcon();
}

bool CSystemTray::LoadIconRange(int first, int last)
{
    if (last < first)
        return false;
    m_wiggleIcons.clear();
    for (int id = first; id <= last; ++id)
        m_wiggleIcons.append(res::LoadIcon(id));
    return true;
}

bool CSystemTray::StartWiggle(unsigned periodMs, int seconds)
{
    StopWiggle();
    m_wiggleIndex = 0;
    m_wiggleStart = Now();
    m_wiggleSeconds = seconds;
    m_hSavedIcon = CurrentIcon();
    m_qtTimer = startTimer(static_cast<int>(periodMs));
    m_wiggleTimer = m_qtTimer ? kWiggleTimer : 0;
    return m_qtTimer != 0;
}

bool CSystemTray::NextWiggleFrame()
{
    if (m_wiggleIcons.isEmpty())
        return false;
    if (++m_wiggleIndex >= m_wiggleIcons.size())
        m_wiggleIndex = 0;
    return ChangeIcon(m_wiggleIcons.at(m_wiggleIndex));
}

bool CSystemTray::StopWiggle()
{
    bool stopped = false;
    if (m_wiggleTimer != 0 && m_qtTimer) {
        killTimer(m_qtTimer);
        stopped = true;
    }
    m_qtTimer = 0;
    m_wiggleTimer = 0;
    if (!m_hSavedIcon.isNull())
        ChangeIcon(m_hSavedIcon);
    m_hSavedIcon = QIcon();
    return stopped;
}

void CSystemTray::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_qtTimer) {
        QObject::timerEvent(e);
        return;
    }
    const long elapsed = static_cast<long>(Now() - m_wiggleStart);
    if (m_wiggleSeconds > 0 && elapsed > m_wiggleSeconds)
        StopWiggle();
    else
        NextWiggleFrame();
}

bool CSystemTray::SetDefaultMenuItem(unsigned item, bool byPosition)
{
    m_defaultItem = item;
    m_defaultByPosition = byPosition;
    if (m_menu)
        MarkDefaultItem(m_menu.get());
    return true;
}

std::unique_ptr<QMenu> CSystemTray::LoadMenu() const
{
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : kTrayMenu) {
        QAction* action = item.text ? menu->addAction(tr(item.text)) : menu->addSeparator();
        action->setData(item.command);
    }
    MarkDefaultItem(menu.get());
    return menu;
}

void CSystemTray::MarkDefaultItem(QMenu* menu) const
{
    const QList<QAction*> actions = menu->actions();
    QAction* chosen = nullptr;
    for (int position = 0; position < actions.size(); ++position) {
        QAction* action = actions.at(position);
        const bool isDefault = m_defaultByPosition ? position == static_cast<int>(m_defaultItem)
                                                   : action->data().toUInt() == m_defaultItem;
        if (isDefault && !action->isSeparator())
            chosen = action;
    }
    menu->setDefaultAction(chosen); // shown in bold
}

unsigned CSystemTray::DefaultCommand() const
{
    if (!m_defaultByPosition)
        return m_defaultItem;
    return m_defaultItem < std::size(kTrayMenu) ? kTrayMenu[m_defaultItem].command : 0;
}

void CSystemTray::RunCommand(unsigned command)
{
    // Queued: a command may end the window or delete this tray object.
    QPointer<platform::CDialogBase> dlg = qobject_cast<platform::CDialogBase*>(m_target);
    if (dlg)
        QMetaObject::invokeMethod(dlg, [dlg, command] {
            if (dlg)
                dlg->SendCommand(static_cast<int>(command));
        }, Qt::QueuedConnection);
}

long CSystemTray::OnIconNotify(unsigned id, Notify what)
{
    if (id != m_id)
        return 0;
    if (what == Notify::RightButtonUp) {
        // The icon's own menu, at the mouse, for a caller outside Qt's tray
        // (Qt pops the same menu up itself on a right-click).
        if (!m_menu)
            return 0;
        if (m_target)
            m_target->activateWindow();
        m_menu->popup(QCursor::pos());
        return 1;
    }
    if (what == Notify::LeftDoubleClick || what == Notify::Activate) {
        if (m_target)
            m_target->activateWindow();
        const unsigned command = DefaultCommand();
        if (!command)
            return 0;
        RunCommand(command);
        return 1;
    }
    return 1;
}

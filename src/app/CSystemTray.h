#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <ctime>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon shown while the main window is minimised: tool
// tip, the icon's menu (IDR_TRAY_MENU), a default item run by double-click (or
// by a click on a StatusNotifier host), and the wiggle animation that shows a
// grab in progress.
//
// The menu is the icon's own context menu: on a StatusNotifier host (KDE,
// GNOME's AppIndicator extension, XFCE's status tray) Qt exports it over
// D-Bus and the host shows it; on an XEmbed tray Qt pops it up at the mouse.
class CSystemTray : public QObject {
    Q_OBJECT
public:
    explicit CSystemTray(QObject* parent = nullptr);
    ~CSystemTray() override;

    // Whether the desktop offers a tray; tests replace it.
    static std::function<bool()> IsAvailable;

    // Commands of the menu reach this window through OnCommand-like dispatch.
    bool AddIcon(QWidget* target, unsigned callbackMessage, const QString& tip, const QIcon& icon, unsigned id);
    void DeleteIcon();
    bool ChangeIcon(const QIcon& icon);
    QIcon CurrentIcon() const;
    bool LoadIconRange(int first, int last);
    bool StartWiggle(unsigned periodMs, int seconds);
    bool NextWiggleFrame();
    bool StopWiggle();
    bool SetDefaultMenuItem(unsigned item, bool byPosition);

    // Mouse notifications from the icon (the icon number and what happened).
    // Activate is a StatusNotifier host's primary action (a click there); a
    // single click on an XEmbed tray is Other, as on the classic tray.
    enum class Notify { RightButtonUp, LeftDoubleClick, Activate, Other };
    virtual long OnIconNotify(unsigned id, Notify what);

    // Builds the tray menu's pop-up with its default item.
    std::unique_ptr<QMenu> LoadMenu() const;
    // The icon's context menu while the icon exists (null before AddIcon).
    QMenu* ContextMenu() const { return m_menu.get(); }

    static constexpr unsigned kWiggleTimer = 4567;

    bool m_bIconAdded = false;
    QList<QIcon> m_wiggleIcons;
    unsigned m_wiggleTimer = 0;
    int m_wiggleIndex = 0;
    time_t m_wiggleStart = 0;
    int m_wiggleSeconds = 0;
    QIcon m_hSavedIcon;
    unsigned m_defaultItem = 0;
    bool m_defaultByPosition = true;

    // Test access: the icon object (null until added).
    QSystemTrayIcon* TrayIcon() const { return m_icon; }
    // The clock of the wiggle; tests replace it.
    static std::function<time_t()> Now;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    void RunCommand(unsigned command);
    // The command of the default item, 0 when there is none.
    unsigned DefaultCommand() const;
    void MarkDefaultItem(QMenu* menu) const;

    QSystemTrayIcon* m_icon = nullptr; // a child: deleted with the tray
    std::unique_ptr<QMenu> m_menu;     // the icon's context menu
    QWidget* m_target = nullptr;
    unsigned m_id = 0;
    int m_qtTimer = 0;
};

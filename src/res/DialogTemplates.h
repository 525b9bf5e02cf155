#pragma once

#include "res/Message.h"
#include "res/ResourceIds.h"

#include <QString>

#include <vector>

class QIcon;

// Dialog templates as data: every control with its id, kind, text and
// position and size in dialog units, in template (tab) order. The texts are
// English, marked for lupdate (QT_TRANSLATE_NOOP) in their dialog's
// translation context; the dialog translates them as it puts them on its
// widgets. Names (the program's, its version) are left unmarked.
namespace res {

enum class Kind {
    PushButton,
    DefPushButton,
    BlackRect,      // static filled black (panes)
    BlackFrame,     // static black outline
    Label,          // left-aligned text
    RightLabel,     // right-aligned text
    Icon,           // static icon: the row's icon
    GroupBox,
    Edit,
    ListBox,
    ComboDropList,
    Slider,
    Progress,
    CheckBox,
    RadioButton,
};

enum Style : unsigned {
    None = 0,
    ReadOnly = 1u << 0,
    Password = 1u << 1,
    Number = 1u << 2,
    Hidden = 1u << 3,
    Group = 1u << 4,     // starts a group (radio buttons run to the next group)
    Border = 1u << 5,
    VScroll = 1u << 6,
    NoSel = 1u << 7,
    TicksTop = 1u << 8,
    AutoTicks = 1u << 9, // a tick mark at each step (the dialog may space them)
};

struct ControlTemplate {
    int id;             // IDC_STATIC for labels and group boxes without a number
    Kind kind;
    const char* text;
    int x, y, cx, cy;   // dialog units
    unsigned style = None;
    int icon = 0;       // Kind::Icon: its icon resource
};

struct DialogTemplate {
    int id;
    const char* context; // translation context of the caption and the controls' texts
    const char* caption;
    int cx, cy;         // dialog units
    bool minimizeBox;
    std::vector<ControlTemplate> controls;
};

// nullptr when there is no such template.
const DialogTemplate* FindDialogTemplate(int id);

// Icon resource paths (Qt resource or file system): the 32-pixel picture.
const char* IconPath(int id);
// The icon with every size it is drawn in (16, 22, 24, 32, 48 and, for the
// program's icon, 64 pixels): a tray host or a task switcher picks the size
// it shows instead of scaling one picture. Null for an unknown id.
QIcon LoadIcon(int id);

// A template's text (its caption or a control's) in the desktop's language.
QString DialogText(const DialogTemplate& dialog, const char* text);

// String table: the English text, and the same as a message for a window
// (translated there, English in the log).
const char* LoadStringResource(int id);
Message StringResource(int id);

} // namespace res

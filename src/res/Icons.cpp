/*
 * Maps the program's two icon ids to pictures among the compiled-in Qt resources, either as one
 * path or as a QIcon with several sizes; an unknown id gives an empty string or a null icon.
 */
#include "res/DialogTemplates.h"

#include "res/ResourceIds.h"

#include <QIcon>
#include <QtGlobal>

// Resources compiled into a static library must be registered explicitly.
static void InitIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace res {

const char* IconPath(int id)
{
    InitIconResources();
    switch (id) {
    case IDI_MAINFRAME: return ":/icons/vornetcam-200.png";
    case IDI_MIRRORED: return ":/icons/vornetcam-201.png";
    default: return "";
    }
}

QIcon LoadIcon(int id)
{
    const char* base = id == IDI_MAINFRAME ? ":/icons/vornetcam-200" : id == IDI_MIRRORED ? ":/icons/vornetcam-201" : nullptr;
    QIcon icon;
    if (!base)
        return icon;
    // IconPath also registers the resources, so they are in place before the first addFile looks
    // one up.
    icon.addFile(QString::fromUtf8(IconPath(id)), QSize(32, 32));
    // For IDI_MIRRORED and 16 this gives ":/icons/vornetcam-201-16.png".
    for (int size : {16, 22, 24, 48})
        icon.addFile(QStringLiteral("%1-%2.png").arg(QString::fromUtf8(base)).arg(size), QSize(size, size));
    if (id == IDI_MAINFRAME)
        icon.addFile(QStringLiteral(":/icons/vornetcam-64.png"), QSize(64, 64));
    return icon;
}

} // namespace res

#include "icon_loader.h"

#include "resources.h"

// Resources of a static library must be registered by name, outside any namespace.
static void InitParrotixResources() {
    Q_INIT_RESOURCE(parrotix);
}

namespace parrotix {

QIcon LoadIcon(int resource) {
    InitParrotixResources();
    QIcon icon;
    if (resource == kIconMain) {
        icon.addFile(QStringLiteral(":/parrotix/icons/parrotix-32.xpm"), QSize(32, 32));
        icon.addFile(QStringLiteral(":/parrotix/icons/parrotix-16.xpm"), QSize(16, 16));
    }
    return icon;
}

} // namespace parrotix

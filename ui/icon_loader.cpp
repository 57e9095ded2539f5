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
    if (const IconTemplate* found = FindIcon(resource)) {
        for (const IconImage& image : found->images)
            icon.addFile(QString::fromUtf8(image.file), QSize(image.size, image.size));
    }
    return icon;
}

} // namespace parrotix

#include "app_info.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>

namespace parrotix::app_info {

void ApplyApplicationMetadata() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QCoreApplication* app = QCoreApplication::instance();
    for (const VersionString& entry : kVersionStrings)
        app->setProperty(entry.key, QString::fromLatin1(entry.value));
    app->setProperty("Translation", QString::fromLatin1(kTranslation));
}

} // namespace parrotix::app_info

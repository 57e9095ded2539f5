#include "app_info.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QVariant>

namespace parrotix::app_info {

void ApplyApplicationMetadata() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // Ties the window to its desktop entry and icon, on Wayland and X11 alike.
    QGuiApplication::setDesktopFileName(QStringLiteral(PARROTIX_APP_ID));
    QCoreApplication* app = QCoreApplication::instance();
    for (const VersionString& entry : kVersionStrings)
        app->setProperty(entry.key, QString::fromLatin1(entry.value));
    app->setProperty("Translation", QString::fromLatin1(kTranslation));
}

} // namespace parrotix::app_info

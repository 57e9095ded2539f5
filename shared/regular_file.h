// Opening a file to read only when it is a regular file: opening a FIFO would wait for a
// writer, and a device such as /dev/zero never ends.
#pragma once

#include <QFile>
#include <QString>

namespace parrotix {

enum class OpenReadStatus {
    Opened,
    NotFound,   // nothing at the path could be looked at: missing, a link to nothing, a loop
    NotRegular, // a folder, a device, a FIFO
    OpenFailed, // a regular file that would not open
};

struct OpenReadResult {
    OpenReadStatus status;
    QString error;       // the system's or Qt's reason; empty when opened
    int systemError = 0; // for NotFound, what stopped the look (ENOENT when nothing is there)
};

// Opens the file at path for reading into file, checked before and after opening.
OpenReadResult OpenRegularFile(const QString& path, QFile& file);

} // namespace parrotix

// Opening a file to read only when it is a regular file: a device such as /dev/zero never
// ends, and what a FIFO gives is no file.
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace parrotix {

enum class OpenReadStatus {
    Opened,
    OpenFailed, // the system refused the open: nothing there, no permission, a loop, ...
    NotRegular, // a folder, a device, a FIFO
};

struct OpenReadResult {
    OpenReadStatus status;
    QString error;         // the system's reason; empty when opened
    int systemError = 0;   // for OpenFailed, the errno of the call that failed (ENOENT: nothing)
    struct stat opened {}; // for Opened, the file as it was when opened
};

// Opens the file at path for reading into file. It is opened before it is looked at, and
// without waiting, so that a FIFO put at the path meanwhile cannot hold the open up.
OpenReadResult OpenRegularFile(const QString& path, QFile& file);

} // namespace parrotix

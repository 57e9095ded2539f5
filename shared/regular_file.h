// Opening a file to read only when it is a regular file: a device such as /dev/zero never
// ends, and what a FIFO gives is no file. Where a stream is wanted, a FIFO, a pipe or a
// terminal is opened too.
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace parrotix {

enum class OpenReadStatus {
    Opened,
    OpenedStream, // a FIFO, a pipe or a terminal, where streams are taken
    OpenFailed,   // the system refused the open: nothing there, no permission, a loop, ...
    NotRegular,   // a folder, a device, or a stream where streams are not taken
};

enum class Streams {
    Refused, // opened without waiting, so that a FIFO put at the path cannot hold the open up
    Taken,   // opened as a reader of the stream would: a FIFO waits for its writer
};

struct OpenReadResult {
    OpenReadStatus status;
    QString error;         // the system's reason; empty when opened
    int systemError = 0;   // for OpenFailed, the errno of the call that failed (ENOENT: nothing)
    struct stat opened {}; // for Opened, the file as it was when opened
};

// Opens the file at path for reading into file. It is opened before it is looked at, so that
// what is looked at is what is read.
OpenReadResult OpenRegularFile(const QString& path, QFile& file,
                               Streams streams = Streams::Refused);

} // namespace parrotix

/*
 * Opens the path once, judges the descriptor by its fstat and either hands it to the QFile or
 * closes it. Success returns from inside the chain of checks; failure overwrites the result and
 * falls through to the single close.
 */
#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace parrotix {

namespace {

OpenReadResult Failed(int error) {
    return {OpenReadStatus::OpenFailed, QString::fromLocal8Bit(std::strerror(error)), error};
}

bool IsStream(int fd, const struct stat& st) {
    // isatty keeps out character devices that are no terminal, such as /dev/zero.
    return S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd));
}

} // namespace

OpenReadResult OpenRegularFile(const QString& path, QFile& file, Streams streams) {
    const bool takeStreams = streams == Streams::Taken;
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling one.
    // O_NONBLOCK is cleared again once the file proves regular.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | (takeStreams ? 0 : O_NONBLOCK));
    if (fd < 0)
        return Failed(errno);
    OpenReadResult result{OpenReadStatus::Opened, {}};
    if (::fstat(fd, &result.opened) != 0) {
        result = Failed(errno);
    } else if (takeStreams && IsStream(fd, result.opened)) {
        result.status = OpenReadStatus::OpenedStream;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            result = {OpenReadStatus::OpenFailed, file.errorString()};
        else
            return result;
    } else if (!S_ISREG(result.opened.st_mode)) {
        result = {OpenReadStatus::NotRegular, QStringLiteral("Not a regular file")};
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result = Failed(errno);
    } else if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // systemError stays 0, as the reason is QFile's.
        result = {OpenReadStatus::OpenFailed, file.errorString()};
    } else {
        // file now owns fd, so this return must skip the close below.
        return result;
    }
    ::close(fd);
    return result;
}

} // namespace parrotix

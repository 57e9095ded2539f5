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

} // namespace

OpenReadResult OpenRegularFile(const QString& path, QFile& file) {
    // Opened first and looked at through the descriptor: a look at the path before the open
    // may see another file than the one opened.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Failed(errno);
    OpenReadResult result{OpenReadStatus::Opened, {}};
    if (::fstat(fd, &result.opened) != 0) {
        result = Failed(errno);
    } else if (!S_ISREG(result.opened.st_mode)) {
        result = {OpenReadStatus::NotRegular, QStringLiteral("Not a regular file")};
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result = Failed(errno);
    } else if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        result = {OpenReadStatus::OpenFailed, file.errorString()};
    } else {
        return result;
    }
    ::close(fd);
    return result;
}

} // namespace parrotix

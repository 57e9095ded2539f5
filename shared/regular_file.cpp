#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace parrotix {

OpenReadResult OpenRegularFile(const QString& path, QFile& file) {
    const QString notRegular = QStringLiteral("Not a regular file");
    struct stat st {};
    // Checked before opening, since the open itself is what would wait.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        return {OpenReadStatus::NotFound, QString::fromLocal8Bit(std::strerror(error)), error};
    }
    if (!S_ISREG(st.st_mode))
        return {OpenReadStatus::NotRegular, notRegular};
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return {OpenReadStatus::OpenFailed, file.errorString()};
    // Another file may have taken the name in between.
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
        file.close();
        return {OpenReadStatus::NotRegular, notRegular};
    }
    return {OpenReadStatus::Opened, {}};
}

} // namespace parrotix

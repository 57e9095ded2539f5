#include "text_file.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <sys/stat.h>

namespace parrotix {

namespace {

constexpr qint64 kChunk = qint64{1} << 20;
constexpr char kEndOfText = '\x1a';

} // namespace

TextReadResult ReadTextDevice(QIODevice& device, std::string& text) {
    text.clear();
    for (;;) {
        const std::size_t used = text.size();
        text.resize(used + static_cast<std::size_t>(kChunk));
        const qint64 got = device.read(text.data() + used, kChunk);
        if (got < 0) {
            text.clear();
            return {TextReadStatus::ReadError, device.errorString()};
        }
        text.resize(used + static_cast<std::size_t>(got));
        if (const void* end =
                std::memchr(text.data() + used, kEndOfText, static_cast<std::size_t>(got))) {
            text.resize(static_cast<std::size_t>(static_cast<const char*>(end) - text.data()));
            return {TextReadStatus::Ok, {}};
        }
        // Files and pipes block in read until there is data, so nothing read is the end.
        if (got == 0)
            return {TextReadStatus::Ok, {}};
    }
}

TextReadResult ReadTextFile(const QString& path, std::string& text) {
    text.clear();
    // Checked before opening: opening a FIFO would wait for a writer.
    const QFileInfo info(path);
    if (!info.exists())
        return {TextReadStatus::CannotOpen, QStringLiteral("No such file or directory")};
    if (!info.isFile())
        return {TextReadStatus::CannotOpen, QStringLiteral("Not a regular file")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {TextReadStatus::CannotOpen, file.errorString()};
    struct stat st {};
    if (fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return {TextReadStatus::CannotOpen, QStringLiteral("Not a regular file")};
    if (st.st_size > 0)
        text.reserve(static_cast<std::size_t>(st.st_size) + static_cast<std::size_t>(kChunk));
    return ReadTextDevice(file, text);
}

} // namespace parrotix

#include "text_file.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace parrotix {

namespace {

constexpr char kEndOfText = '\x1a';

// Opens path for reading if it is a regular file.
TextReadResult OpenRegularFile(const QString& path, QFile& file) {
    // Checked before opening: opening a FIFO would wait for a writer.
    const QFileInfo info(path);
    if (!info.exists())
        return {TextReadStatus::CannotOpen, QStringLiteral("No such file or directory")};
    if (!info.isFile())
        return {TextReadStatus::CannotOpen, QStringLiteral("Not a regular file")};
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return {TextReadStatus::CannotOpen, file.errorString()};
    struct stat st {};
    if (fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return {TextReadStatus::CannotOpen, QStringLiteral("Not a regular file")};
    return {TextReadStatus::Ok, {}};
}

} // namespace

TextReadResult ReadTextDevicePieces(QIODevice& device, const TextPieceSink& sink) {
    // Not zero-filled: only what read() wrote is ever looked at.
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kTextPieceSize));
    for (;;) {
        const qint64 got = device.read(buffer.get(), kTextPieceSize);
        if (got < 0)
            return {TextReadStatus::ReadError, device.errorString()};
        // Files and pipes block in read until there is data, so nothing read is the end.
        if (got == 0)
            return {TextReadStatus::Ok, {}};
        const std::string_view piece(buffer.get(), static_cast<std::size_t>(got));
        if (const std::size_t end = piece.find(kEndOfText); end != std::string_view::npos) {
            if (end > 0)
                sink(piece.substr(0, end));
            return {TextReadStatus::Ok, {}};
        }
        sink(piece);
    }
}

TextReadResult ReadTextFilePieces(const QString& path, const TextPieceSink& sink) {
    QFile file;
    if (TextReadResult opened = OpenRegularFile(path, file); opened.status != TextReadStatus::Ok)
        return opened;
    return ReadTextDevicePieces(file, sink);
}

TextReadResult ReadTextDevice(QIODevice& device, std::string& text) {
    text.clear();
    TextReadResult result =
        ReadTextDevicePieces(device, [&](std::string_view piece) { text.append(piece); });
    if (result.status != TextReadStatus::Ok)
        text.clear();
    return result;
}

TextReadResult ReadTextFile(const QString& path, std::string& text) {
    text.clear();
    QFile file;
    if (TextReadResult opened = OpenRegularFile(path, file); opened.status != TextReadStatus::Ok)
        return opened;
    if (const qint64 size = file.size(); size > 0)
        text.reserve(static_cast<std::size_t>(size));
    return ReadTextDevice(file, text);
}

} // namespace parrotix

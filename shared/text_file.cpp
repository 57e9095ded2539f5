#include "text_file.h"

#include "regular_file.h"

#include <QFile>

#include <memory>

namespace parrotix {

namespace {

constexpr char kEndOfText = '\x1a';

} // namespace

TextReadResult OpenTextFile(const QString& path, QFile& file) {
    const OpenReadResult opened = OpenRegularFile(path, file);
    if (opened.status == OpenReadStatus::Opened)
        return {TextReadStatus::Ok, {}};
    return {TextReadStatus::CannotOpen, opened.error};
}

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
    if (TextReadResult opened = OpenTextFile(path, file); opened.status != TextReadStatus::Ok)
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
    if (TextReadResult opened = OpenTextFile(path, file); opened.status != TextReadStatus::Ok)
        return opened;
    if (const qint64 size = file.size(); size > 0)
        text.reserve(static_cast<std::size_t>(size));
    return ReadTextDevice(file, text);
}

} // namespace parrotix

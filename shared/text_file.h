// Reading a text file to learn: its bytes up to, not including, the first 0x1A byte, line
// ends untouched, whole or in pieces of a bounded size.
#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace parrotix {

enum class TextReadStatus {
    Ok,
    CannotOpen, // the system's reason, or not a regular file (a folder, a device, a FIFO)
    ReadError,  // failed before the end; the text is incomplete and must not be learned
};

struct TextReadResult {
    TextReadStatus status;
    QString error;
};

// Gets the text's bytes in order, in pieces of at most kTextPieceSize bytes; a piece is valid
// only during the call.
using TextPieceSink = std::function<void(std::string_view piece)>;
// Small enough to stay in the second-level cache while it is learned, and to be faulted in
// once: 128 KiB instead of 1 MiB took a tenth off learning the dense benchmark text, 4% off
// the KJV.
constexpr qint64 kTextPieceSize = qint64{1} << 17;

// Opens a text file to read; CannotOpen with the system's reason, or "Not a regular file".
TextReadResult OpenTextFile(const QString& path, QFile& file);

// Only regular files are read, so a device such as /dev/zero cannot make it run forever.
// On ReadError the sink has had part of the text.
TextReadResult ReadTextFilePieces(const QString& path, const TextPieceSink& sink);

// The same from an open file or pipe, for standard input.
TextReadResult ReadTextDevicePieces(QIODevice& device, const TextPieceSink& sink);

// The whole text at once; empty unless Ok.
TextReadResult ReadTextFile(const QString& path, std::string& text);
TextReadResult ReadTextDevice(QIODevice& device, std::string& text);

} // namespace parrotix

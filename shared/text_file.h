// Reading a text file to learn: its bytes up to, not including, the first 0x1A byte, line
// ends untouched.
#pragma once

#include <QIODevice>
#include <QString>

#include <string>

namespace parrotix {

enum class TextReadStatus {
    Ok,
    CannotOpen, // missing, unreadable, or not a regular file (directory, device, FIFO)
    ReadError,  // failed before the end; the text is incomplete and must not be learned
};

struct TextReadResult {
    TextReadStatus status;
    QString error;
};

// Only regular files are read, so a device such as /dev/zero cannot make it run forever.
TextReadResult ReadTextFile(const QString& path, std::string& text);

// The same from an open file or pipe, for standard input.
TextReadResult ReadTextDevice(QIODevice& device, std::string& text);

} // namespace parrotix

// A text file mapped into memory to be learned where it is, instead of read and copied: its
// bytes up to, not including, the first 0x1A byte, as ReadTextFilePieces gives them.
#pragma once

#include "text_file.h"

#include <QFile>
#include <QString>

#include <cstddef>
#include <string_view>

namespace parrotix {

// Another program may cut the file short while it is mapped, or a page of it may fail to
// read. Such pages then read as zeros, rather than ending this process with SIGBUS, and
// CutShort says so: what was read is not the file's text, and must not be learned.
class CMappedText {
public:
    CMappedText() = default;
    ~CMappedText();
    CMappedText(const CMappedText&) = delete;
    CMappedText& operator=(const CMappedText&) = delete;

    // Opens the regular file at path and maps it. CannotOpen as ReadTextFilePieces reports
    // it; Ok without IsMapped when it cannot be mapped (it is empty, or its file system does
    // not allow it), and is to be read instead.
    TextReadResult Map(const QString& path);
    bool IsMapped() const { return m_bytes != nullptr; }
    std::string_view Text() const { return m_text; }
    // The file is shorter now than when it was mapped, or a page of it could not be read.
    bool CutShort() const;

private:
    QFile m_file;
    const char* m_bytes = nullptr;
    std::size_t m_size = 0;
    std::string_view m_text;
    int m_range = -1; // where the mapping is registered for the SIGBUS handler
};

} // namespace parrotix

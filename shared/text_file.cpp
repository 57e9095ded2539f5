#include "text_file.h"

#include "regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace parrotix {

namespace {

constexpr char kEndOfText = '\x1a';

struct PiecesRead {
    TextReadResult result;
    std::size_t bytes = 0; // read, the end of text and what follows it included
    bool toTheEnd = false; // stopped where the device ended, not at the end of text
};

// One read(2) a call on a stream: a terminal's end of text is a read that returns nothing,
// which QFile's loop to fill its buffer would take for the end of one read only.
qint64 ReadSome(QFile& file, bool stream, char* buffer, qint64 size) {
    if (!stream)
        return file.read(buffer, size);
    for (;;) {
        const ssize_t got = ::read(file.handle(), buffer, static_cast<std::size_t>(size));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

QString ReadErrorText(QFile& file, bool stream) {
    return stream ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
}

PiecesRead ReadPiecesOf(QFile& file, bool stream, std::atomic<std::uint64_t>* readBytes,
                        const TextPieceSink& sink) {
    // Not zero-filled: only what read() wrote is ever looked at.
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kTextPieceSize));
    PiecesRead read{{TextReadStatus::Ok, {}}};
    for (;;) {
        const qint64 got = ReadSome(file, stream, buffer.get(), kTextPieceSize);
        if (got < 0) {
            read.result = {TextReadStatus::ReadError, ReadErrorText(file, stream)};
            return read;
        }
        // Files and pipes block in read until there is data, so nothing read is the end.
        if (got == 0) {
            read.toTheEnd = true;
            return read;
        }
        read.bytes += static_cast<std::size_t>(got);
        if (readBytes)
            readBytes->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        const std::string_view piece(buffer.get(), static_cast<std::size_t>(got));
        if (const std::size_t end = piece.find(kEndOfText); end != std::string_view::npos) {
            if (end > 0)
                sink(piece.substr(0, end));
            return read;
        }
        sink(piece);
    }
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

TextReadResult CTextFile::Open(const QString& path, Streams streams) {
    m_path = path;
    const OpenReadResult opened = OpenRegularFile(path, m_file, streams);
    if (opened.status != OpenReadStatus::Opened && opened.status != OpenReadStatus::OpenedStream)
        return {TextReadStatus::CannotOpen, opened.error};
    m_opened = opened.opened;
    m_stream = opened.status == OpenReadStatus::OpenedStream;
    return {TextReadStatus::Ok, {}};
}

TextReadResult CTextFile::OpenStandardInput() {
    m_stream = true;
    if (!m_file.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {TextReadStatus::CannotOpen, m_file.errorString()};
    return {TextReadStatus::Ok, {}};
}

// Any write to the file, and any change of its size, sets its change time; the open file
// stays the inode it was, but another may have taken its name.
TextReadResult CTextFile::Unchanged(bool readToTheEnd, std::size_t readBytes) const {
    struct stat now {};
    struct stat named {};
    const bool same = !(readToTheEnd && readBytes < Size()) &&
                      ::fstat(m_file.handle(), &now) == 0 && now.st_size == m_opened.st_size &&
                      SameTime(now.st_ctim, m_opened.st_ctim) &&
                      ::stat(QFile::encodeName(m_path).constData(), &named) == 0 &&
                      named.st_dev == m_opened.st_dev && named.st_ino == m_opened.st_ino;
    if (same)
        return {TextReadStatus::Ok, {}};
    return {TextReadStatus::ReadError, QStringLiteral("the file changed while it was learned")};
}

TextReadResult CTextFile::ReadPieces(const TextPieceSink& sink) {
    const PiecesRead read = ReadPiecesOf(m_file, m_stream, m_readBytes, sink);
    if (read.result.status != TextReadStatus::Ok || m_stream)
        return read.result;
    return Unchanged(read.toTheEnd, read.bytes);
}

TextReadResult CTextFile::ReadWhole(std::span<char> buffer, std::string_view& text) {
    text = {};
    const std::size_t size = std::min(Size(), buffer.size());
    std::size_t got = 0;
    // In steps, so that a watcher of the count sees the read go on.
    constexpr std::size_t kStep = std::size_t{16} << 20;
    while (got < size) {
        const qint64 n =
            m_file.read(buffer.data() + got, static_cast<qint64>(std::min(kStep, size - got)));
        if (n < 0)
            return {TextReadStatus::ReadError, m_file.errorString()};
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        if (m_readBytes)
            m_readBytes->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    if (TextReadResult checked = Unchanged(got < Size(), got); checked.status != TextReadStatus::Ok)
        return checked;
    text = std::string_view(buffer.data(), got);
    if (const std::size_t end = text.find(kEndOfText); end != std::string_view::npos)
        text = text.substr(0, end);
    return {TextReadStatus::Ok, {}};
}

TextReadResult ReadTextFilePieces(const QString& path, const TextPieceSink& sink) {
    CTextFile file;
    if (TextReadResult opened = file.Open(path); opened.status != TextReadStatus::Ok)
        return opened;
    return file.ReadPieces(sink);
}

TextReadResult ReadTextFile(const QString& path, std::string& text) {
    text.clear();
    CTextFile file;
    if (TextReadResult opened = file.Open(path); opened.status != TextReadStatus::Ok)
        return opened;
    text.reserve(file.Size());
    TextReadResult result = file.ReadPieces([&](std::string_view piece) { text.append(piece); });
    if (result.status != TextReadStatus::Ok)
        text.clear();
    return result;
}

TextReadResult FeedTextFile(CTextFile& file, CParallelLearner& learner,
                            const FeedOptions& options) {
    if (file.IsStream() || !learner.ExpectBytes(file.Size())) {
        std::size_t bytes = 0;
        TextReadResult result = file.ReadPieces([&](std::string_view piece) {
            bytes += piece.size();
            if (options.observe)
                (*options.observe)(piece);
            learner.Feed(piece);
        });
        result.textBytes = bytes;
        return result;
    }
    std::string_view text;
    const std::span<char> block = learner.TextBlock(file.Size());
    TextReadResult result = file.ReadWhole(block, text);
    if (result.status == TextReadStatus::Ok) {
        if (options.observe)
            (*options.observe)(text);
        learner.FeedInPlace(text);
    }
    result.textBytes = text.size();
    return result;
}

} // namespace parrotix

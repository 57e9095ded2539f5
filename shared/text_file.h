// Reading a text file to learn: its bytes up to, not including, the first 0x1A byte, line
// ends untouched, whole or in pieces of a bounded size.
#pragma once

#include <QFile>
#include <QString>

#include "parallel/parallel_learner.h"
#include "regular_file.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace parrotix {

enum class TextReadStatus {
    Ok,
    CannotOpen, // the system's reason, or not a regular file (a folder, a device, a FIFO)
    ReadError,  // failed before the end, or the file changed meanwhile; the text must not
                // be learned
};

struct TextReadResult {
    TextReadStatus status;
    QString error;
    std::size_t textBytes = 0; // learned where Ok, for FeedTextFile
};

// Gets the text's bytes in order, in pieces of at most kTextPieceSize bytes; a piece is valid
// only during the call.
using TextPieceSink = std::function<void(std::string_view piece)>;
// Small enough to stay in the second-level cache while it is learned, and to be faulted in
// once (row "text read in pieces of 128 KiB" of core/detail/README.md).
constexpr qint64 kTextPieceSize = qint64{1} << 17;

// A regular text file, opened to be read once, whole or in pieces. A file that another
// program changes before it has been read to its end (cut, written to, replaced under its
// name) gives a ReadError: what was read may be no text the file ever held. Where streams
// are taken, a FIFO, a pipe or a terminal is read as it comes, as standard input is.
class CTextFile {
public:
    // CannotOpen with the system's reason, or "Not a regular file".
    TextReadResult Open(const QString& path, Streams streams = Streams::Refused);
    // Standard input, a stream whatever it is: it cannot be read again.
    TextReadResult OpenStandardInput();
    bool IsStream() const { return m_stream; }
    // Its bytes when it was opened; 0 for a stream.
    std::size_t Size() const { return m_stream ? 0 : static_cast<std::size_t>(m_opened.st_size); }
    // Back to the start, to be read once more: what is read is still held to the file as it
    // was opened. Never for a stream.
    bool Rewind() { return !m_stream && m_file.seek(0); }
    // Adds the bytes of each read to bytes, which another thread may watch.
    void CountReadsInto(std::atomic<std::uint64_t>* bytes) { m_readBytes = bytes; }
    // Reads the text to its end; on ReadError the sink has had part of it.
    TextReadResult ReadPieces(const TextPieceSink& sink);
    // Reads the file's Size() bytes into buffer, which holds at least as many; text is the
    // part of them before the first 0x1A byte, and empty unless Ok.
    TextReadResult ReadWhole(std::span<char> buffer, std::string_view& text);

private:
    // Ok, or the ReadError of a file that is no longer the one opened. readToTheEnd: the
    // reads went on until the file ended, after readBytes.
    TextReadResult Unchanged(bool readToTheEnd, std::size_t readBytes) const;

    QString m_path;
    QFile m_file;
    struct stat m_opened {};
    bool m_stream = false;
    std::atomic<std::uint64_t>* m_readBytes = nullptr;
};

struct FeedOptions {
    // If given, sees the text as it was read, in pieces or whole, before it is learned.
    const TextPieceSink* observe = nullptr;
};

// Learns the opened file as one text, Finish aside: read whole into the learner's block and
// fed in place where the learner would hold it whole anyway, else (and for a stream) read
// and fed in pieces.
TextReadResult FeedTextFile(CTextFile& file, CParallelLearner& learner,
                            const FeedOptions& options = {});

// The same as CTextFile's, opened at path.
TextReadResult ReadTextFilePieces(const QString& path, const TextPieceSink& sink);

// The whole text at once; empty unless Ok.
TextReadResult ReadTextFile(const QString& path, std::string& text);

} // namespace parrotix

// The memory file on disk: its home, its real path, loading, atomic saving, telling whether
// another program replaced it, and keeping a file that must not be replaced unkept.
#pragma once

#include "memory_format.h"
#include "word_table.h"

#include <QString>

#include <atomic>
#include <cstdint>

namespace parrotix {

// $XDG_DATA_HOME/parrotix/parrotix.dat, by default ~/.local/share/parrotix/parrotix.dat.
// Empty when neither XDG_DATA_HOME nor HOME says where that is.
QString DefaultMemoryPath();
// Why DefaultMemoryPath() is empty.
QString NoDefaultMemoryPathReason();

struct ResolvedPath {
    QString path;  // absolute, without symlinks
    QString error; // empty when resolved
};

// The file that path names once every symlink on the way is followed, also when it does not
// exist yet (a missing file, or a link to one). A symlink loop is an error.
ResolvedPath ResolveMemoryPath(const QString& path);

// Which file a path named when it was looked at. The file it names is held open, so that its
// inode number cannot be given to another file while this is kept.
class CFileIdentity {
public:
    CFileIdentity() = default; // no file
    ~CFileIdentity();
    CFileIdentity(CFileIdentity&& other) noexcept;
    CFileIdentity& operator=(CFileIdentity&& other) noexcept;
    CFileIdentity(const CFileIdentity&) = delete;
    CFileIdentity& operator=(const CFileIdentity&) = delete;

    static CFileIdentity OfPath(const QString& path);
    // The file open on fd, which is not taken over.
    static CFileIdentity OfOpenFile(int fd);

    bool Exists() const { return m_kind == Kind::Present; }
    bool IsRegularFile() const { return Exists() && m_regular; }
    // How many names (hard links) the file had when it was looked at; 0 for no file.
    std::uint64_t Links() const { return Exists() ? m_links : 0; }
    // Its size in bytes when it was looked at; 0 for no file.
    std::int64_t Size() const { return Exists() ? m_size : 0; }
    // The same file with the same size and modification time, or no file both times. A path
    // that could not be looked at is never the same as anything.
    bool SameAs(const CFileIdentity& other) const;

private:
    enum class Kind { Missing, Present, Unknown };
    Kind m_kind = Kind::Missing;
    int m_pin = -1;
    bool m_regular = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_links = 0;
    std::int64_t m_size = 0;
    std::int64_t m_mtimeNs = 0;
};

enum class LoadStatus {
    Loaded,        // a memory file, possibly empty
    Missing,       // no file at the path (also a link to no file)
    CannotOpen,    // unreadable, not a regular file, or a path that cannot be followed
    NotMemoryFile, // non-empty, and its first token is not a section header; nothing loaded
    ReadError,     // failed before its end; the tables may hold part of it
};

struct LoadResult {
    LoadStatus status;
    QString error;        // the reason, for Missing, CannotOpen and ReadError
    CFileIdentity seen{}; // the file that was read, or what the path named
};

// Appends what the file holds to the tables, read for use (see ReadMemory). readBytes, if
// given, counts the bytes read, for another thread to watch.
LoadResult LoadMemoryFile(const QString& path, CWordTable& firstWords, CWordTable& midWords,
                          CWordTable& lastWords, MemoryReadUse use = MemoryReadUse::Lookups,
                          std::atomic<std::uint64_t>* readBytes = nullptr);

// For tests: every read of a memory file fails once this many bytes of it were read; negative
// for never.
void FailMemoryReadsAfterForTesting(long long bytes);

struct SaveOptions {
    // First give the old file a name of its own beside it: name.bak, else name.bak.1, .bak.2
    // and so on, never one that is taken.
    bool keepOldFile = false;
    // If given, counts the bytes written, for another thread to watch.
    std::atomic<std::uint64_t>* writtenBytes = nullptr;
};

struct SaveResult {
    bool ok;
    QString error;
    QString keptAs{};      // the file name the old file was kept under, if it was
    CFileIdentity saved{}; // the file written
};

// Writes to a temporary file beside the old one, syncs it, and only then replaces the old
// file; on any failure the old file is left as it was, under its name alone. Writes through
// symlinks to the real file. Creates the directory if needed.
SaveResult SaveMemoryFile(const QString& path, const CWordTable& firstWords,
                          const CWordTable& midWords, const CWordTable& lastWords,
                          const SaveOptions& options = {});

} // namespace parrotix

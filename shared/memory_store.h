// The memory file on disk: its home, loading, atomic saving and the lock that keeps two
// programs from saving over each other's work.
#pragma once

#include "word_table.h"

#include <QLockFile>
#include <QString>

namespace parrotix {

// $XDG_DATA_HOME/parrotix/parrotix.dat, by default ~/.local/share/parrotix/parrotix.dat.
QString DefaultMemoryPath();

enum class LoadStatus {
    Loaded,        // a memory file, possibly empty
    CannotOpen,    // missing, unreadable or not a file
    NotMemoryFile, // non-empty, and its first token is not a section header; nothing loaded
    ReadError,     // failed before its end; the tables may hold part of it
};

struct LoadResult {
    LoadStatus status;
    QString error; // the reason, for CannotOpen and ReadError
};

// Appends what the file holds to the tables.
LoadResult LoadMemoryFile(const QString& path, CWordTable& firstWords, CWordTable& midWords,
                          CWordTable& lastWords);

struct SaveResult {
    bool ok;
    QString error;
};

// Writes to a temporary file beside the old one, syncs it, and only then replaces the old
// file; on any failure the old file is left as it was. Creates the directory if needed.
SaveResult SaveMemoryFile(const QString& path, const CWordTable& firstWords,
                          const CWordTable& midWords, const CWordTable& lastWords);

// A lock file beside the memory file. A lock left by a process that died is taken over, also
// one it died before writing its id into.
class CMemoryLock {
public:
    explicit CMemoryLock(const QString& memoryPath);
    // Waits up to timeoutMs (forever when negative). Creates the directory if needed.
    bool Lock(int timeoutMs = -1);
    void Unlock() { m_lock.unlock(); }
    QString ErrorString() const;

private:
    bool IsOwnerless() const;
    bool RemoveOwnerlessLock();

    QString m_path;
    QLockFile m_lock;
};

} // namespace parrotix

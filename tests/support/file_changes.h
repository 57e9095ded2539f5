// The ways another program changes a text file while it is read, as one call each, for the
// tests of the reading functions and for the library the command-line tests preload. POSIX
// and the standard library only, so that the preloaded library needs nothing else.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace parrotix::test {

enum class FileChange {
    CutShort,         // truncated to half its size
    RewrittenInPlace, // its first bytes written over, at the same size
    AppendedTo,       // words added at its end
    ReplacedByRename, // a copy of it renamed over its name: the same bytes in a new inode
};

inline const char* FileChangeName(FileChange change) {
    switch (change) {
    case FileChange::CutShort:
        return "CutShort";
    case FileChange::RewrittenInPlace:
        return "RewrittenInPlace";
    case FileChange::AppendedTo:
        return "AppendedTo";
    case FileChange::ReplacedByRename:
        return "ReplacedByRename";
    }
    return "?";
}

inline bool ParseFileChange(const char* name, FileChange& change) {
    for (const FileChange each : {FileChange::CutShort, FileChange::RewrittenInPlace,
                                  FileChange::AppendedTo, FileChange::ReplacedByRename})
        if (std::strcmp(name, FileChangeName(each)) == 0) {
            change = each;
            return true;
        }
    return false;
}

namespace detail {

inline bool WriteAll(int fd, const char* bytes, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

inline bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Where timestamps are taken from a clock that moves once a tick, a write right after the
// file was made would leave its change time as it was: waits, touching a file beside it,
// until the clock has moved on from the file's change time. At most a few seconds.
inline bool WaitForTheClockToPass(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const std::string probe = path + ".clock";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool passed = false;
    for (int i = 0; i < 5000 && !passed; ++i) {
        struct stat now {};
        passed = ::futimens(fd, nullptr) == 0 && ::fstat(fd, &now) == 0 &&
                 !SameTime(now.st_ctim, st.st_ctim);
        if (!passed) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return passed;
}

} // namespace detail

// Changes the file at path as another program would; false when it could not.
inline bool ChangeFile(const std::string& path, FileChange change) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !detail::WaitForTheClockToPass(path))
        return false;
    switch (change) {
    case FileChange::CutShort:
        return ::truncate(path.c_str(), st.st_size / 2) == 0;
    case FileChange::RewrittenInPlace:
    case FileChange::AppendedTo: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        static const char kWords[] = "Other words written by another program. ";
        const std::size_t size =
            change == FileChange::AppendedTo
                ? sizeof kWords - 1
                : std::min<std::size_t>(sizeof kWords - 1, static_cast<std::size_t>(st.st_size));
        const off_t at = change == FileChange::AppendedTo ? st.st_size : 0;
        const bool written = detail::WriteAll(fd, kWords, size, at);
        return ::close(fd) == 0 && written;
    }
    case FileChange::ReplacedByRename: {
        const std::string copy = path + ".new";
        const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool copied = from >= 0 && to >= 0;
        char buffer[1 << 16];
        for (off_t at = 0; copied;) {
            const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
            if (n <= 0) {
                copied = n == 0;
                break;
            }
            copied = detail::WriteAll(to, buffer, static_cast<std::size_t>(n), at);
            at += n;
        }
        if (from >= 0)
            ::close(from);
        if (to >= 0)
            copied = ::close(to) == 0 && copied;
        return copied && ::rename(copy.c_str(), path.c_str()) == 0;
    }
    }
    return false;
}

} // namespace parrotix::test

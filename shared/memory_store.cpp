#include "memory_store.h"

#include "memory_format.h"
#include "parallel/parallel_read.h"
#include "platform.h"
#include "regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace parrotix {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxSymlinks = 40;
// Enough kept files for anyone; beyond it a save fails rather than search on.
constexpr int kMaxKeptNames = 10000;

std::atomic<long long> g_failReadsAfter{-1};

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Lets the stream-based reader read a QIODevice, remembering the first failure.
class CDeviceBuffer : public std::streambuf {
public:
    CDeviceBuffer(QIODevice& device, long long failAfter,
                  std::atomic<std::uint64_t>* readBytes = nullptr)
        : m_device(device), m_buffer(1 << 16), m_failAfter(failAfter), m_readBytes(readBytes) {}
    bool Failed() const { return m_failed; }
    QString ErrorString() const { return m_injected ? SystemError(EIO) : m_device.errorString(); }

protected:
    int_type underflow() override {
        if (m_failed)
            return traits_type::eof();
        qint64 want = static_cast<qint64>(m_buffer.size());
        if (m_failAfter >= 0) {
            if (m_read >= m_failAfter) {
                m_failed = m_injected = true;
                return traits_type::eof();
            }
            want = std::min<qint64>(want, m_failAfter - m_read);
        }
        const qint64 got = m_device.read(m_buffer.data(), want);
        if (got <= 0) {
            m_failed = got < 0;
            return traits_type::eof();
        }
        m_read += got;
        if (m_readBytes)
            m_readBytes->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    QIODevice& m_device;
    std::vector<char> m_buffer;
    long long m_failAfter;
    long long m_read = 0;
    std::atomic<std::uint64_t>* m_readBytes;
    bool m_failed = false;
    bool m_injected = false;
};

// A write cut short by the system (a full disk, a file-size limit) reports no error; writing
// the rest again fails at once with the reason.
bool WriteAll(QFileDevice& file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const qint64 wrote =
            file.write(bytes.data() + done, static_cast<qint64>(bytes.size() - done));
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

struct FreeName {
    QString path;
    QString error;
};

// The first of path + suffix, then path + suffix + ".1", ".2" and so on, that take(name) makes
// its own; take fails with EEXIST on a name that is taken, even in a race.
template <class Take>
FreeName TakeFreeName(const QString& path, const QString& suffix, const QString& what,
                      const Take& take) {
    for (int n = 0; n < kMaxKeptNames; ++n) {
        const QString name = path + suffix + (n == 0 ? QString() : QStringLiteral(".%1").arg(n));
        if (take(QFile::encodeName(name)))
            return {name, {}};
        if (errno != EEXIST)
            return {{}, QStringLiteral("%1: %2").arg(what, SystemError(errno))};
    }
    return {{}, QStringLiteral("%1: every name for it is taken").arg(what)};
}

// Gives the file a second name beside it, so that replacing it leaves it under that name.
// link() fails on a name that is taken, where a rename would replace it.
FreeName GiveSecondName(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    return TakeFreeName(
        path, QStringLiteral(".bak"), QStringLiteral("Cannot keep the old file"),
        [&](const QByteArray& name) { return ::link(from.constData(), name.constData()) == 0; });
}

// A new empty file beside path, made with the permissions a new file gets in its folder.
FreeName MakeFileBeside(const QString& path) {
    return TakeFreeName(path, QStringLiteral(".new"), QStringLiteral("Cannot write the new file"),
                        [](const QByteArray& name) {
                            const int fd = ::open(name.constData(),
                                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                            if (fd < 0)
                                return false;
                            ::close(fd);
                            return true;
                        });
}

QString RealPathOf(const QByteArray& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.constData(), buffer) ? QFile::decodeName(buffer) : QString();
}

} // namespace

QString DefaultMemoryPath() {
    const QString suffix = QStringLiteral("/parrotix/parrotix.dat");
    // A relative data home is ignored, as XDG's rules for base directories have it: it would
    // put the memory in whatever folder the program was started from.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isRelativePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share") + suffix;
    }
    // Without either, the data home would be made from an empty home: a folder at the root.
    if (dataHome.isEmpty() && qEnvironmentVariableIsEmpty("HOME"))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + suffix;
}

QString NoDefaultMemoryPathReason() {
    return QStringLiteral(
        "neither XDG_DATA_HOME nor HOME is set, so there is no place for the memory file");
}

ResolvedPath ResolveMemoryPath(const QString& path) {
    if (path.isEmpty())
        return {{}, QStringLiteral("No memory file path")};
    QString current = QFileInfo(path).absoluteFilePath();
    for (int links = 0; links <= kMaxSymlinks; ++links) {
        const QByteArray native = QFile::encodeName(current);
        if (QString real = RealPathOf(native); !real.isEmpty())
            return {std::move(real), {}};
        if (errno != ENOENT)
            return {{}, SystemError(errno)};
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // A link to a file not made yet: the save makes its target.
            char target[PATH_MAX];
            const ssize_t size = ::readlink(native.constData(), target, sizeof target - 1);
            if (size < 0)
                return {{}, SystemError(errno)};
            const QString to = QFile::decodeName(QByteArray(target, size));
            current = QDir(QFileInfo(current).absolutePath()).absoluteFilePath(to);
            continue;
        }
        // The file itself is missing: only its folder has a real path.
        const QFileInfo info(current);
        QString folder = RealPathOf(QFile::encodeName(info.absolutePath()));
        if (folder.isEmpty())
            return {{}, SystemError(errno)};
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        return {folder + info.fileName(), {}};
    }
    return {{}, SystemError(ELOOP)};
}

CFileIdentity::~CFileIdentity() {
    if (m_pin >= 0)
        ::close(m_pin);
}

CFileIdentity::CFileIdentity(CFileIdentity&& other) noexcept
    : m_kind(other.m_kind), m_pin(std::exchange(other.m_pin, -1)), m_regular(other.m_regular),
      m_device(other.m_device), m_inode(other.m_inode), m_links(other.m_links),
      m_size(other.m_size), m_mtimeNs(other.m_mtimeNs) {}

CFileIdentity& CFileIdentity::operator=(CFileIdentity&& other) noexcept {
    if (this != &other) {
        if (m_pin >= 0)
            ::close(m_pin);
        m_kind = other.m_kind;
        m_pin = std::exchange(other.m_pin, -1);
        m_regular = other.m_regular;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_links = other.m_links;
        m_size = other.m_size;
        m_mtimeNs = other.m_mtimeNs;
    }
    return *this;
}

CFileIdentity CFileIdentity::OfPath(const QString& path) {
    CFileIdentity identity;
    // O_PATH needs no permission to read the file and opens anything, a folder too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        identity.m_kind = errno == ENOENT ? Kind::Missing : Kind::Unknown;
        return identity;
    }
    identity = OfOpenFile(fd);
    ::close(fd);
    return identity;
}

CFileIdentity CFileIdentity::OfOpenFile(int fd) {
    CFileIdentity identity;
    identity.m_kind = Kind::Unknown;
    struct stat st {};
    identity.m_pin = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (identity.m_pin < 0 || ::fstat(identity.m_pin, &st) != 0)
        return identity;
    identity.m_kind = Kind::Present;
    identity.m_regular = S_ISREG(st.st_mode);
    identity.m_device = st.st_dev;
    identity.m_inode = st.st_ino;
    identity.m_links = st.st_nlink;
    identity.m_size = st.st_size;
    identity.m_mtimeNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return identity;
}

bool CFileIdentity::SameAs(const CFileIdentity& other) const {
    if (m_kind != other.m_kind || m_kind == Kind::Unknown)
        return false;
    return m_kind == Kind::Missing || (m_device == other.m_device && m_inode == other.m_inode &&
                                       m_size == other.m_size && m_mtimeNs == other.m_mtimeNs);
}

void FailMemoryReadsAfterForTesting(long long bytes) {
    g_failReadsAfter = bytes;
}

LoadResult LoadMemoryFile(const QString& path, CWordTable& firstWords, CWordTable& midWords,
                          CWordTable& lastWords, MemoryReadUse use,
                          std::atomic<std::uint64_t>* readBytes) {
    if (path.isEmpty())
        return {LoadStatus::CannotOpen, QStringLiteral("No memory file path")};
    QFile file;
    if (const OpenReadResult opened = OpenRegularFile(path, file);
        opened.status != OpenReadStatus::Opened) {
        // Only a file that is not there is no file: a symlink loop is an error.
        const bool missing =
            opened.status == OpenReadStatus::OpenFailed && opened.systemError == ENOENT;
        return {missing ? LoadStatus::Missing : LoadStatus::CannotOpen, opened.error,
                CFileIdentity::OfPath(path)};
    }
    LoadResult loaded{LoadStatus::Loaded, {}, CFileIdentity::OfOpenFile(file.handle())};
    const auto bytes = static_cast<std::size_t>(std::max<qint64>(0, file.size()));
    bool failed = false;
    QString error;
    bool again = false;
    const auto read = [&](unsigned jobs) {
        if (std::exchange(again, true)) {
            for (CWordTable* table : {&firstWords, &midWords, &lastWords})
                table->Clear();
            if (readBytes)
                readBytes->store(0, std::memory_order_relaxed);
            if (!file.seek(0)) {
                failed = true;
                error = file.errorString();
                return MemoryReadResult::ReadError;
            }
        }
        CDeviceBuffer buffer(file, g_failReadsAfter, readBytes);
        std::istream in(&buffer);
        const MemoryReadResult result = ReadMemoryInParallel(
            in, firstWords, midWords, lastWords, bytes, DefaultParallelReadPlan(bytes, jobs), use);
        failed = buffer.Failed();
        error = buffer.ErrorString();
        return result;
    };
    // Tables that held nothing are read again from the start where several threads ran out
    // of memory.
    const bool fresh =
        firstWords.GetCount() == 0 && midWords.GetCount() == 0 && lastWords.GetCount() == 0;
    const MemoryReadResult result =
        fresh ? OnOneThreadIfOutOfMemory(DefaultLearningJobs(), read) : read(DefaultLearningJobs());
    if (failed || result == MemoryReadResult::ReadError) {
        loaded.status = LoadStatus::ReadError;
        loaded.error = error;
    } else if (result == MemoryReadResult::NotMemoryFile) {
        loaded.status = LoadStatus::NotMemoryFile;
        loaded.error = QStringLiteral("Not a memory file");
    }
    return loaded;
}

SaveResult SaveMemoryFile(const QString& path, const CWordTable& firstWords,
                          const CWordTable& midWords, const CWordTable& lastWords,
                          const SaveOptions& options) {
    if (path.isEmpty())
        return {false, QStringLiteral("No memory file path")};
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return {false, QStringLiteral("Cannot create the folder %1").arg(info.absolutePath())};
    // QSaveFile follows links itself, but takes a loop for a file and replaces the link.
    const ResolvedPath real = ResolveMemoryPath(path);
    if (!real.error.isEmpty())
        return {false, real.error};
    QString kept;
    if (struct stat st{};
        options.keepOldFile && ::stat(QFile::encodeName(real.path).constData(), &st) == 0) {
        FreeName second = GiveSecondName(real.path);
        if (second.path.isEmpty())
            return {false, second.error};
        kept = std::move(second.path);
    }
    // QSaveFile refuses to replace a file that may not be written, though the folder allows
    // it. A kept file needs no such care: the new one is saved under a name of its own and
    // renamed over it, so that the path always names one or the other. It gets the
    // permissions of any new file there, not the old file's, which kept the user out.
    QString staged;
    if (!kept.isEmpty() && !QFileInfo(real.path).isWritable()) {
        FreeName beside = MakeFileBeside(real.path);
        if (beside.path.isEmpty()) {
            ::unlink(QFile::encodeName(kept).constData());
            return {false, beside.error};
        }
        staged = std::move(beside.path);
    }
    // A failed save leaves the old file under its one name, as if it had not been kept.
    const auto fail = [&kept, &staged](const QString& error) {
        for (const QString& name : {kept, staged}) {
            if (!name.isEmpty())
                ::unlink(QFile::encodeName(name).constData());
        }
        return SaveResult{false, error.isEmpty() ? QStringLiteral("Write failed") : error};
    };
    QSaveFile file(staged.isEmpty() ? real.path : staged);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // QSaveFile::commit() does not notice a failure of the last buffered write, so it would
    // replace the old file with a cut one: flush here, where a failure can still cancel.
    if (!WriteMemoryBlocks(firstWords, midWords, lastWords,
                           [&](std::string_view bytes) {
                               if (options.writtenBytes)
                                   options.writtenBytes->fetch_add(bytes.size(),
                                                                   std::memory_order_relaxed);
                               return WriteAll(file, bytes);
                           }) ||
        !file.flush()) {
        // After a flush cut short the second one meets the error and gives its reason.
        file.flush();
        const QString error = file.errorString();
        file.cancelWriting();
        return fail(error);
    }
    // commit() syncs the file to the disk before it takes the old one's name.
    if (!file.commit())
        return fail(file.errorString());
    if (!staged.isEmpty() && ::rename(QFile::encodeName(staged).constData(),
                                      QFile::encodeName(real.path).constData()) != 0)
        return fail(SystemError(errno));
    return {true,
            {},
            kept.isEmpty() ? QString() : QFileInfo(kept).fileName(),
            CFileIdentity::OfPath(real.path)};
}

} // namespace parrotix

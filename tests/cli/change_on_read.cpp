// Preloaded into parrotix-cli by the tests of a text that another program changes while it is
// learned: after the first read that gets bytes of the file named by PARROTIX_TEST_CHANGE_FILE,
// the file is changed as PARROTIX_TEST_CHANGE says (a FileChange's name), once. Only the
// tests set these; the program itself knows nothing of them.
#include "file_changes.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

struct Target {
    bool set = false;
    std::string path;
    parrotix::test::FileChange change{};
    dev_t device = 0;
    ino_t inode = 0;
};

// Looked at on the first read, before anything was changed.
const Target& TheTarget() {
    static const Target target = [] {
        Target t;
        const char* path = std::getenv("PARROTIX_TEST_CHANGE_FILE");
        const char* change = std::getenv("PARROTIX_TEST_CHANGE");
        struct stat st {};
        if (!path || !change || !parrotix::test::ParseFileChange(change, t.change) ||
            ::stat(path, &st) != 0)
            return t;
        t.set = true;
        t.path = path;
        t.device = st.st_dev;
        t.inode = st.st_ino;
        return t;
    }();
    return target;
}

std::atomic<bool> g_changed{false};

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    static const auto next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    const ssize_t got = next(fd, buffer, size);
    if (got <= 0 || g_changed.load())
        return got;
    const Target& target = TheTarget();
    struct stat st {};
    if (target.set && ::fstat(fd, &st) == 0 && st.st_dev == target.device &&
        st.st_ino == target.inode && !g_changed.exchange(true) &&
        !parrotix::test::ChangeFile(target.path, target.change)) {
        static const char kFailed[] = "change_on_read: cannot change the file\n";
        (void)::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
        std::_Exit(99);
    }
    return got;
}

// Root reads and writes any file whatever its permissions, so a test of a file that its user
// may not write runs as another user when the tests run as root. POSIX only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace parrotix::test {

// For as long as it lives, a process started as root runs as the user and group nobody
// (65534), every thread of it, with the folder given to nobody first (everything in it, not
// the folders above it); the saved ids stay root's, so that it can come back. For anyone but
// root it changes nothing. Ok() is false where nobody cannot reach the folder (a temporary
// folder under root's home), or the ids could not change; the process is then as it was.
class CUnprivileged {
public:
    explicit CUnprivileged(const std::string& folder);
    ~CUnprivileged();
    CUnprivileged(const CUnprivileged&) = delete;
    CUnprivileged& operator=(const CUnprivileged&) = delete;

    bool Ok() const { return m_ok; }
    // Root again before it ends, where it was root.
    void Leave();

private:
    bool m_switched = false;
    bool m_ok = false;
    std::vector<gid_t> m_groups;
};

} // namespace parrotix::test

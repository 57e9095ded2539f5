/*
 * Hands a folder to another user while still root, saves the supplementary groups and then drops
 * groups, group id and user id, which Leave() restores in reverse.
 */
#include "unprivileged.h"

#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parrotix::test {

namespace {

constexpr uid_t kNobody = 65534;

// A nonzero result stops nftw(), so one failed lchown() ends the attempt before any id changes.
int GiveToNobody(const char* path, const struct stat*, int, FTW*) {
    return ::lchown(path, kNobody, kNobody);
}

} // namespace

CUnprivileged::CUnprivileged(const std::string& folder) {
    if (::geteuid() != 0) {
        m_ok = true;
        return;
    }
    if (::nftw(folder.c_str(), GiveToNobody, 16, FTW_PHYS) != 0)
        return;
    const int groups = ::getgroups(0, nullptr);
    if (groups < 0)
        return;
    m_groups.resize(static_cast<std::size_t>(groups));
    if (::getgroups(groups, m_groups.data()) != groups)
        return;
    // glibc changes the ids of every thread, not only the calling one's.
    m_switched = true;
    // The user id goes last, as the calls before it need root. Leave() also undoes a partial
    // change, since m_switched is already set.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, 0) != 0 ||
        ::setresuid(kNobody, kNobody, 0) != 0) {
        Leave();
        return;
    }
    m_ok = ::access(folder.c_str(), R_OK | W_OK | X_OK) == 0;
    if (!m_ok)
        Leave();
}

CUnprivileged::~CUnprivileged() {
    Leave();
}

void CUnprivileged::Leave() {
    if (!m_switched)
        return;
    m_switched = false;
    // The user first: only root may set the groups again.
    static_cast<void>(::setresuid(0, 0, 0));
    static_cast<void>(::setresgid(0, 0, 0));
    static_cast<void>(::setgroups(m_groups.size(), m_groups.data()));
}

} // namespace parrotix::test

/*
 * Keeps one status line on standard error, redrawn by a background thread that wakes every 250 ms
 * and prints the text, total and byte count last set. Callers change the text under the object's
 * mutex, while bytes arrive through a relaxed atomic, so counting never waits for a draw. A
 * file-level pointer lets a message printed elsewhere take the line away first. Where both locks
 * are needed, g_activeMutex is taken before m_mutex.
 */
#include "progress.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace parrotix::cli {

namespace {

// The line being shown, for messages printed meanwhile.
std::mutex g_activeMutex;
CProgressLine* g_active = nullptr;

constexpr auto kQuiet = std::chrono::seconds(1); // work shorter than this shows nothing
constexpr auto kRedraw = std::chrono::milliseconds(250);

QString Megabytes(double bytes) {
    constexpr double kMB = 1e6;
    // The limit is tested before rounding: 2,500,000 gives "2.5" and 12,300,000 gives "12", but
    // 9,960,000 gives "10.0".
    return bytes < 10 * kMB ? QString::number(bytes / kMB, 'f', 1)
                            : QString::number(bytes / kMB, 'f', 0);
}

void WriteToTerminal(const QByteArray& bytes) {
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(bytes.size())) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done,
                                  static_cast<std::size_t>(bytes.size()) - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

CProgressLine::CProgressLine(bool on) {
    if (!on || !::isatty(STDERR_FILENO))
        return;
    {
        const std::lock_guard lock(g_activeMutex);
        g_active = this;
    }
    m_thread = std::thread([this] { Run(); });
}

CProgressLine::~CProgressLine() {
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so that Run() cannot miss the wake-up between testing m_stop and
        // going to sleep.
        m_stop = true;
    }
    m_wake.notify_one();
    // Joined with m_mutex released, since Run() must take it again to leave its wait; after this
    // no draw can follow the last Clear().
    m_thread.join();
    const std::lock_guard active(g_activeMutex);
    g_active = nullptr;
    const std::lock_guard lock(m_mutex);
    Clear();
}

void CProgressLine::Show(const QString& what, std::uint64_t total, bool counted) {
    const std::lock_guard lock(m_mutex);
    m_what = what;
    m_total = total;
    m_counted = counted;
    m_since = Clock::now();
    m_bytes.store(0, std::memory_order_relaxed);
}

void CProgressLine::Hide() {
    const std::lock_guard lock(m_mutex);
    m_what.clear();
    Clear();
}

void CProgressLine::ClearForMessage() {
    const std::lock_guard active(g_activeMutex);
    if (!g_active)
        return;
    const std::lock_guard lock(g_active->m_mutex);
    g_active->Clear();
}

void CProgressLine::Run() {
    std::unique_lock lock(m_mutex);
    // The wait gives up m_mutex while it sleeps, which is when Show() and Hide() get in; a timeout
    // returns false and leads to a redraw.
    while (!m_wake.wait_for(lock, kRedraw, [this] { return m_stop; })) {
        if (Clock::now() - m_start >= kQuiet && !m_what.isEmpty())
            Draw();
    }
}

void CProgressLine::Draw() {
    QString figures;
    if (m_counted) {
        const double done = static_cast<double>(m_bytes.load(std::memory_order_relaxed));
        const double seconds = std::chrono::duration<double>(Clock::now() - m_since).count();
        figures = m_total > 0 ? QStringLiteral(": %1 of %2 MB")
                                    .arg(Megabytes(done), Megabytes(static_cast<double>(m_total)))
                              : QStringLiteral(": %1 MB").arg(Megabytes(done));
        if (seconds > 0)
            figures += QStringLiteral(", %1 MB/s").arg(Megabytes(done / seconds));
    } else {
        figures = QStringLiteral("...");
    }
    // Wider than the terminal, the line would wrap, and each redraw would start a line lower:
    // a long file name loses its middle, so that its end and the figures stay.
    const QString prefix = QStringLiteral("parrotix-cli: ");
    QString what = m_what;
    // With 80 columns, the 14 of the prefix and 23 of figures, room is 42: a longer text keeps 9
    // characters, the dots and its last 30.
    const qsizetype room = TerminalColumns() - 1 - prefix.size() - figures.size();
    if (what.size() > room) {
        constexpr qsizetype kKept = 9; // "learning "
        const qsizetype tail = std::max<qsizetype>(0, room - kKept - 3);
        what = what.left(std::min(kKept, std::max<qsizetype>(0, room - 3))) +
               QStringLiteral("...") + what.right(tail);
    }
    // Where room is under 3 the dots alone are too wide, so the whole line is cut as well.
    const QString line = (prefix + what + figures).left(TerminalColumns() - 1);
    // The erase comes after the text, to remove what a longer previous line left behind it.
    WriteToTerminal(QByteArrayLiteral("\r") + line.toLocal8Bit() + QByteArrayLiteral("\x1b[K"));
    m_shown = true;
}

void CProgressLine::Clear() {
    if (!m_shown)
        return;
    WriteToTerminal(QByteArrayLiteral("\r\x1b[K"));
    m_shown = false;
}

} // namespace parrotix::cli

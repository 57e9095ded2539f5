// The one line a long learn rewrites on standard error while it works, when standard error is
// a terminal: what it does, the bytes done (of how many, where that is known) and the rate.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace parrotix::cli {

class CProgressLine {
public:
    // Shows nothing unless on is true and standard error is a terminal; nothing either for
    // work that ends within about a second of the start.
    explicit CProgressLine(bool on);
    // Clears the line.
    ~CProgressLine();
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // From now on the line says what, with the bytes counted into Bytes() since, of total
    // (0: not known); counted false: no bytes, only what.
    void Show(const QString& what, std::uint64_t total = 0, bool counted = true);
    // No line until the next Show, as while another message waits to be read.
    void Hide();
    // The counter for the bytes done; any thread may add to it.
    std::atomic<std::uint64_t>* Bytes() { return &m_bytes; }

    // Takes the line off the terminal for a message; the next redraw puts it back under it.
    static void ClearForMessage();

private:
    void Run();
    void Draw();  // REQUIRES: m_mutex held
    void Clear(); // REQUIRES: m_mutex held

    using Clock = std::chrono::steady_clock;
    const Clock::time_point m_start = Clock::now();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_shown = false; // a line is on the terminal
    QString m_what;
    std::uint64_t m_total = 0;
    bool m_counted = false;
    Clock::time_point m_since = m_start;
    std::atomic<std::uint64_t> m_bytes{0};
    std::thread m_thread;
};

} // namespace parrotix::cli

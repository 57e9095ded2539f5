#include "parallel_learner.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace parrotix {

namespace {

// Pieces are cut at least this far apart, and at most this far when the text allows: a
// piece's tables hold most of the words of its neighbours again, so fewer, larger pieces
// leave less to merge, while smaller ones keep every thread busy to the end.
constexpr std::size_t kMinPiece = std::size_t{256} << 10;
constexpr std::size_t kMaxPiece = std::size_t{4} << 20;
// Without a size announced.
constexpr std::size_t kDefaultPiece = std::size_t{1} << 20;
// Smaller texts are learned on the calling thread alone: merging the pieces' tables, one
// thread after another, took about as long as the threads saved, or longer. Learning the KJV
// (4.3 MB) took 70.7 ms on 8 threads against 61.7 ms on one, the first 16 MB of a dictionary
// text 389 ms against 384 ms, the whole of it (40 MB) 879 ms against 941 ms.
constexpr std::size_t kParallelFrom = std::size_t{16} << 20;
// A piece that grows this many later pieces beyond its size without a place to cut it is
// learned on the calling thread, and so is the text after it up to the next such place.
constexpr std::size_t kMaxUncut = 3;
// Bytes copied at a time, so that a large Feed is cut as it goes.
constexpr std::size_t kSlice = std::size_t{128} << 10;
// How far back a search for a cut looks into what the last search saw.
constexpr std::size_t kCutContext = std::size_t{4} << 10;

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

// Text that begins where learning on is learning a new text, with the places in it where a
// text ends.
struct Piece {
    std::size_t index = 0;
    std::string text;
    std::vector<std::size_t> ends;
};

// Feeds the piece's texts; the last is left open, since the piece ends where a text may be
// cut.
void Learn(CLearner& learner, const Piece& piece) {
    const std::string_view text = piece.text;
    std::size_t from = 0;
    for (const std::size_t end : piece.ends) {
        learner.Feed(text.substr(from, end - from));
        learner.Finish();
        from = end;
    }
    if (from < text.size())
        learner.Feed(text.substr(from));
}

} // namespace

class CParallelLearner::CState {
public:
    CState(CWordTable& first, CWordTable& mid, CWordTable& last,
           const ParallelLearnerOptions& options)
        : m_main(first, mid, last), m_jobs(std::max(1u, options.jobs)),
          m_fixedPieceBytes(options.pieceBytes),
          m_pieceBytes(options.pieceBytes ? options.pieceBytes : kParallelFrom),
          m_laterPieceBytes(options.pieceBytes ? options.pieceBytes : kDefaultPiece),
          m_maxInFlight(3 * std::size_t{m_jobs} + 2) {
        m_direct = m_jobs == 1;
    }

    ~CState() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void ExpectBytes(std::size_t bytes) {
        if (m_threads.empty()) {
            // Only the calling thread's own learner may be sized, before the threads take it.
            m_main.ExpectBytes(bytes);
            // A small text with nothing before it handed over is learned here as it comes.
            if (!m_fixedPieceBytes && !m_direct && m_piece.text.empty() && bytes < kParallelFrom)
                m_oneThread = m_direct = true;
        }
        if (!m_fixedPieceBytes) {
            m_laterPieceBytes = std::clamp(bytes / (2 * std::size_t{m_jobs}), kMinPiece, kMaxPiece);
            // A large text need not wait to be seen large.
            if (m_threads.empty())
                m_pieceBytes = m_laterPieceBytes;
        }
    }

    void Feed(std::string_view text) {
        Rethrow();
        if (m_direct) {
            if (m_jobs == 1 || m_noThreads || m_oneThread)
                return m_main.Feed(text);
            // Back to pieces from the last place the text itself shows a cut.
            const std::size_t cut = LastCut(text, false);
            if (cut == 0)
                return m_main.Feed(text);
            m_main.Feed(text.substr(0, cut));
            m_direct = false;
            text.remove_prefix(cut);
        }
        while (!text.empty()) {
            if (m_direct)
                return Feed(text);
            const std::string_view slice = text.substr(0, kSlice);
            text.remove_prefix(slice.size());
            if (m_piece.text.capacity() == 0)
                m_piece.text = TakeBuffer();
            m_piece.text.append(slice);
            if (m_piece.text.size() >= m_pieceBytes && !CutAndSubmit() &&
                m_piece.text.size() >= m_pieceBytes + kMaxUncut * m_laterPieceBytes)
                LearnHere();
        }
    }

    void Finish() {
        Rethrow();
        if (m_direct) {
            m_main.Finish();
            m_oneThread = false;
            m_direct = m_jobs == 1 || m_noThreads;
            return;
        }
        const std::size_t open = m_piece.ends.empty() ? 0 : m_piece.ends.back();
        if (m_piece.text.size() > open)
            m_piece.ends.push_back(m_piece.text.size());
        if (m_piece.text.size() >= m_pieceBytes)
            Submit(m_piece.text.size());
    }

    void Wait() {
        Rethrow();
        if (m_jobs == 1)
            return;
        assert(m_direct || m_piece.text.size() == (m_piece.ends.empty() ? 0 : m_piece.ends.back()));
        if (m_threads.empty()) {
            // Small enough for one thread.
            Learn(m_main, m_piece);
            m_piece = Piece{};
        } else {
            if (!m_piece.text.empty())
                Submit(m_piece.text.size());
            Drain();
        }
        m_main.Finish();
    }

    void Rethrow() {
        const std::lock_guard lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Cuts the piece at its last place to cut and hands over what is before it; false if it
    // has none that the last search did not see.
    bool CutAndSubmit() {
        const std::size_t open = m_piece.ends.empty() ? 0 : m_piece.ends.back();
        const std::size_t from =
            std::max(open, m_searched > kCutContext ? m_searched - kCutContext : 0);
        const std::string_view text = std::string_view(m_piece.text).substr(from);
        std::size_t cut = LastCut(text, from == open);
        if (cut)
            cut += from;
        else if (open > 0)
            cut = open;
        if (cut == 0) {
            m_searched = m_piece.text.size();
            return false;
        }
        Submit(cut);
        return true;
    }

    // Hands over the piece's first bytes; the rest begins the next piece.
    void Submit(std::size_t cut) {
        StartThreads();
        if (m_threads.empty())
            return LearnHere(); // none could be had
        auto piece = std::make_unique<Piece>();
        std::swap(*piece, m_piece);
        if (cut < piece->text.size()) {
            m_piece.text = TakeBuffer();
            m_piece.text.assign(std::string_view(piece->text).substr(cut));
            piece->text.resize(cut);
        }
        m_searched = 0;
        m_pieceBytes = m_laterPieceBytes;
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_error || Unmerged() < m_maxInFlight; });
        if (m_error)
            std::rethrow_exception(m_error);
        piece->index = m_submitted++;
        m_queue.push_back(std::move(piece));
        lock.unlock();
        m_work.notify_one();
    }

    // The text goes on without a place to cut it: the calling thread learns it, once the
    // threads have merged all before it.
    void LearnHere() {
        Drain();
        Learn(m_main, m_piece);
        ReturnBuffer(std::move(m_piece.text));
        m_piece = Piece{};
        m_searched = 0;
        m_direct = true;
    }

    void Drain() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_error || AllMerged(); });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    void StartThreads() {
        if (!m_threads.empty() || m_noThreads)
            return;
        for (unsigned i = 0; i < m_jobs; ++i) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // fewer threads, or none
            }
        }
        m_noThreads = m_threads.empty();
    }

    std::string TakeBuffer() {
        std::string buffer;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_buffers.empty()) {
                buffer = std::move(m_buffers.back());
                m_buffers.pop_back();
            }
        }
        buffer.clear();
        buffer.reserve(m_pieceBytes + kSlice);
        return buffer;
    }

    // Kept for the next piece: its pages are already faulted in.
    void ReturnBuffer(std::string buffer) {
        const std::lock_guard lock(m_mutex);
        if (m_buffers.size() < m_maxInFlight)
            m_buffers.push_back(std::move(buffer));
    }

    // Pieces next to each other in the text, learned and merged into one learner's tables.
    struct Segment {
        std::size_t end = 0;               // one past its last piece
        std::size_t bytes = 0;             // of text
        std::unique_ptr<Tables> tables;    // none for the first: the caller's
        std::unique_ptr<CLearner> learner; // none for the first: m_main
        bool busy = true;                  // a thread is at it, outside the lock
    };
    using Segments = std::map<std::size_t, Segment>; // by first piece

    CLearner& LearnerOf(Segments::iterator segment) {
        return segment->first == 0 ? m_main : *segment->second.learner;
    }

    // Two neighbours that no thread is at, the first of them to merge: neighbours of about
    // the same size, so that they merge in a tree and the first segment's large tables
    // take in few, large ones; any two when there is nothing else to do.
    Segments::iterator Mergeable() {
        auto any = m_segments.end();
        for (auto left = m_segments.begin(); left != m_segments.end(); ++left) {
            const auto right = std::next(left);
            if (right == m_segments.end())
                break;
            if (left->second.busy || right->second.busy || left->second.end != right->first)
                continue;
            if (2 * right->second.bytes >= left->second.bytes)
                return left;
            if (any == m_segments.end())
                any = left;
        }
        return m_queue.empty() ? any : m_segments.end();
    }

    // What stops a thread (running out of memory) stops them all, and the caller rethrows it.
    void Work() {
        try {
            WorkUntilStopped();
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    void WorkUntilStopped() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stop)
                return;
            if (const auto left = Mergeable(); left != m_segments.end()) {
                const auto right = std::next(left);
                left->second.busy = right->second.busy = true;
                lock.unlock();
                Segment& from = right->second;
                from.learner->Finish();
                LearnerOf(left).Merge(from.tables->first, from.tables->mid, from.tables->last);
                from.learner.reset();
                from.tables.reset();
                lock.lock();
                left->second.end = right->second.end;
                left->second.bytes += right->second.bytes;
                left->second.busy = false;
                m_segments.erase(right);
                Changed();
                continue;
            }
            if (m_queue.empty()) {
                m_work.wait(lock);
                continue;
            }
            std::unique_ptr<Piece> piece = std::move(m_queue.front());
            m_queue.erase(m_queue.begin());
            const auto segment = m_segments.try_emplace(piece->index).first;
            segment->second.end = piece->index + 1;
            segment->second.bytes = piece->text.size();
            lock.unlock();
            if (segment->first != 0) {
                Segment& own = segment->second;
                own.tables = std::make_unique<Tables>();
                own.learner = std::make_unique<CLearner>(own.tables->first, own.tables->mid,
                                                         own.tables->last);
                own.learner->ExpectBytes(piece->text.size());
            }
            Learn(LearnerOf(segment), *piece);
            ReturnBuffer(std::move(piece->text));
            lock.lock();
            segment->second.busy = false;
            Changed();
        }
    }

    // Under the lock: work for the other threads, room for the caller, or the end.
    void Changed() {
        m_work.notify_all();
        m_room.notify_one();
        m_done.notify_all();
    }

    // Under the lock: pieces handed over that the first segment does not hold yet.
    std::size_t Unmerged() const {
        return m_segments.empty() ? m_submitted : m_submitted - m_segments.begin()->second.end;
    }

    bool AllMerged() const {
        return m_queue.empty() && m_segments.size() <= 1 &&
               (m_segments.empty() ? m_submitted == 0
                                   : !m_segments.begin()->second.busy &&
                                         m_segments.begin()->second.end == m_submitted);
    }

    void Fail(std::exception_ptr error) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::move(error);
            m_stop = true;
        }
        m_work.notify_all();
        m_room.notify_all();
        m_done.notify_all();
    }

    CLearner m_main; // the caller's tables: the first segment's, or the caller's own
    const unsigned m_jobs;
    const std::size_t m_fixedPieceBytes;
    std::size_t m_pieceBytes; // the next piece's
    std::size_t m_laterPieceBytes;
    const std::size_t m_maxInFlight; // pieces handed over and not yet merged

    // The calling thread's own.
    Piece m_piece;              // being filled
    std::size_t m_searched = 0; // how much of it the last search for a cut saw
    bool m_direct = false;      // fed straight to m_main
    bool m_oneThread = false;   // and the whole text, which is small
    bool m_noThreads = false;

    std::mutex m_mutex;
    std::condition_variable m_work; // a piece to learn, or stop
    std::condition_variable m_room; // a piece was merged
    std::condition_variable m_done; // the same, for Drain
    std::vector<std::unique_ptr<Piece>> m_queue;
    Segments m_segments;
    std::vector<std::string> m_buffers;
    std::size_t m_submitted = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::vector<std::thread> m_threads;
};

CParallelLearner::CParallelLearner(CWordTable& firstWords, CWordTable& midWords,
                                   CWordTable& lastWords, const ParallelLearnerOptions& options)
    : m_state(std::make_unique<CState>(firstWords, midWords, lastWords, options)) {}

CParallelLearner::~CParallelLearner() = default;

void CParallelLearner::ExpectBytes(std::size_t bytes) {
    m_state->ExpectBytes(bytes);
}

void CParallelLearner::Feed(std::string_view piece) {
    m_state->Feed(piece);
}

void CParallelLearner::Finish() {
    m_state->Finish();
}

void CParallelLearner::Wait() {
    m_state->Wait();
}

} // namespace parrotix

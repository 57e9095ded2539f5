#include "parallel_learner.h"

#include "detail/system.h"
#include "learned_piece.h"
#include "table_assembler.h"
#include "text_cutter.h"
#include "worker_pool.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace parrotix {

using detail::kTableKinds;

namespace {

// Pieces are cut at least this far apart, and at most this far when the text allows: a
// piece's tables hold most of the words of its neighbours again, so fewer, larger pieces
// leave less to put together, while smaller ones keep every thread busy to the end.
constexpr std::size_t kMinPiece = std::size_t{256} << 10;
constexpr std::size_t kMaxPiece = std::size_t{4} << 20;
// Without a size announced.
constexpr std::size_t kDefaultPiece = std::size_t{1} << 20;
// Smaller texts are learned on the calling thread alone, where starting the threads and
// assembling their tables would cost about what they save (row "texts learned on threads
// from the KJV's size up" of detail/README.md).
constexpr std::size_t kParallelFrom = std::size_t{2} << 20;
// A piece that grows this many later pieces beyond its size without a place to cut it is
// learned on the calling thread, and so is the text after it up to the next such place.
constexpr std::size_t kMaxUncut = 3;
// Bytes taken at a time, so that a large Feed is cut as it goes.
constexpr std::size_t kSlice = std::size_t{128} << 10;

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

} // namespace

// The calling thread cuts the text and hands the pieces to the pool, whose threads learn each
// into tables of its own; a round of pieces, up to the number that memory is kept for, is
// then put together into the caller's tables, or, once those hold something, into tables of
// its own that are merged into them. Text without a place to cut it is learned on the calling
// thread, once everything before it is in the tables.
class CParallelLearner::CState {
public:
    CState(CWordTable& first, CWordTable& mid, CWordTable& last,
           const ParallelLearnerOptions& options)
        : m_tables{&first, &mid, &last}, m_rules{.joinLines = options.joinLines},
          m_main(std::make_unique<CLearner>(first, mid, last, m_rules)),
          m_jobs(std::max(1u, options.jobs)), m_fixedPieceBytes(options.pieceBytes),
          m_laterPieceBytes(options.pieceBytes ? options.pieceBytes : kDefaultPiece),
          m_maxInFlight(3 * std::size_t{m_jobs} + 2), m_cutter(options.joinLines) {
        m_cutter.SetPieceBytes(options.pieceBytes ? options.pieceBytes : kParallelFrom);
        m_direct = m_jobs == 1;
        m_intoEmpty = first.GetCount() == 0 && mid.GetCount() == 0 && last.GetCount() == 0;
    }

    // Every thread has stopped before the pieces, and the text they are views of, go.
    ~CState() {
        m_pool.reset();
        for (const auto& [block, size] : m_blocks)
            detail::HugePageResource()->deallocate(block, size, 1);
    }

    bool ExpectBytes(std::size_t bytes) {
        if (!m_pool) {
            // A small text with nothing before it handed over is learned here as it comes.
            if (!m_fixedPieceBytes && !m_direct && m_cutter.Empty() && bytes < kParallelFrom)
                m_oneThread = m_direct = true;
            if (m_direct || !m_intoEmpty)
                m_main->ExpectBytes(bytes);
        }
        if (!m_fixedPieceBytes) {
            // Two rounds of pieces for each thread, so that a slow piece holds up less of the
            // end; one where two would be smaller than the least piece.
            std::size_t share = bytes / (2 * std::size_t{m_jobs});
            if (share < kMinPiece)
                share = bytes / m_jobs;
            SetPieceBytes(share);
        }
        return !m_direct && m_cutter.Empty() && bytes <= m_maxInFlight * m_laterPieceBytes;
    }

    void Feed(std::string_view text, bool inPlace) {
        if (m_direct) {
            if (m_jobs == 1 || m_noThreads || m_oneThread)
                return Main().Feed(text);
            // Back to pieces from the last place the text itself shows a cut.
            const std::size_t cut = LastCut(text, false, m_rules.joinLines);
            if (cut == 0)
                return Main().Feed(text);
            Main().Feed(text.substr(0, cut));
            m_direct = false;
            text.remove_prefix(cut);
        }
        while (!text.empty()) {
            if (m_direct)
                return Feed(text, inPlace);
            // Up to the piece's size, so that pieces come out of about that size.
            const std::size_t filled = m_cutter.Size();
            const std::size_t wanted = m_cutter.PieceBytes();
            const std::string_view slice =
                text.substr(0, filled < wanted ? std::min(kSlice, wanted - filled) : kSlice);
            text.remove_prefix(slice.size());
            m_cutter.Append(slice, inPlace);
            if (m_cutter.Size() < wanted)
                continue;
            detail::Piece piece;
            if (m_cutter.Cut(piece))
                Submit(std::move(piece));
            else if (m_cutter.Size() >= wanted + kMaxUncut * m_laterPieceBytes)
                LearnHere(m_cutter.TakeAll());
        }
    }

    void Finish() {
        if (m_direct) {
            Main().Finish();
            m_oneThread = false;
            m_direct = m_jobs == 1 || m_noThreads;
            return;
        }
        m_cutter.EndText();
        if (m_cutter.Size() >= m_cutter.PieceBytes())
            Submit(m_cutter.TakeAll());
    }

    void Wait() {
        if (m_jobs == 1)
            return;
        assert(m_direct || m_cutter.AtTextEnd());
        if (!m_cutter.Empty()) {
            if (m_pool)
                Submit(m_cutter.TakeAll());
            else
                LearnPiece(Main(), m_cutter.TakeAll()); // small enough for one thread
        }
        AssembleRound();
        Main().Finish();
    }

    std::span<char> TextBlock(std::size_t bytes) {
        const std::size_t size = std::max<std::size_t>(bytes, 1);
        m_blocks.reserve(m_blocks.size() + 1);
        void* const block = detail::HugePageResource()->allocate(size, 1);
        m_blocks.push_back({static_cast<char*>(block), size});
        return {static_cast<char*>(block), bytes};
    }

    // What stopped a thread stops the rest, and reaches the caller only once none of them
    // reads a piece any more.
    void Stop() noexcept {
        if (m_pool)
            m_pool->Cancel();
    }

private:
    // Pieces of a little over the share, since a piece ends at its last place to cut, which
    // left a last piece of a few bytes.
    void SetPieceBytes(std::size_t share) {
        m_laterPieceBytes = std::clamp(share + share / 32, kMinPiece, kMaxPiece);
        // A large text need not wait to be seen large.
        if (!m_pool)
            m_cutter.SetPieceBytes(m_laterPieceBytes);
    }

    void Submit(detail::Piece piece) {
        if (!m_pool) {
            // The calling thread is one of the jobs: it cuts the text meanwhile, then learns
            // and assembles with the others.
            m_pool = std::make_unique<detail::CWorkerPool>(m_jobs);
            m_noThreads = m_pool->Jobs() == 1;
        }
        m_cutter.SetPieceBytes(m_laterPieceBytes);
        if (m_noThreads)
            return LearnHere(std::move(piece));
        if (m_round.size() >= m_maxInFlight)
            AssembleRound();
        auto& learned = m_round.emplace_back();
        auto owned = std::make_shared<detail::Piece>(std::move(piece));
        m_pool->Post([&learned, owned, rules = m_rules] {
            learned = detail::LearnApart(*owned, rules);
            owned->buffer = {};
        });
    }

    // The text goes on without a place to cut it, or there are no threads to learn it: the
    // calling thread learns it, and what follows it, once all before it is in the tables.
    void LearnHere(const detail::Piece& piece) {
        AssembleRound();
        LearnPiece(Main(), piece);
        LearnPiece(Main(), m_cutter.TakeAll());
        m_direct = true;
    }

    // The calling thread's way to the caller's tables, for learning there.
    CLearner& Main() {
        m_intoEmpty = false;
        return *m_main;
    }

    // The round's pieces into the caller's tables.
    void AssembleRound() {
        if (!m_pool)
            return;
        m_pool->Wait();
        if (m_round.empty())
            return;
        std::vector<std::unique_ptr<detail::LearnedPiece>> pieces;
        pieces.reserve(m_round.size());
        for (auto& learned : m_round)
            pieces.push_back(std::move(learned));
        m_round.clear();
        if (m_intoEmpty) {
            detail::AssembleTables(m_tables, pieces, *m_pool);
            // The tables changed behind the caller's learner's back: a new one knows them.
            m_main = std::make_unique<CLearner>(*m_tables[0], *m_tables[1], *m_tables[2], m_rules);
            m_intoEmpty = false;
            return;
        }
        Tables round;
        detail::AssembleTables({&round.first, &round.mid, &round.last}, pieces, *m_pool);
        m_main->Merge(round.first, round.mid, round.last);
    }

    const std::array<CWordTable*, kTableKinds> m_tables; // the caller's
    const LearningOptions m_rules;
    std::vector<std::pair<char*, std::size_t>> m_blocks; // TextBlock's
    // On them: what the calling thread learns, and the rounds merged into them.
    std::unique_ptr<CLearner> m_main;
    const unsigned m_jobs;
    const std::size_t m_fixedPieceBytes;
    std::size_t m_laterPieceBytes;   // of the pieces after the first
    const std::size_t m_maxInFlight; // pieces handed over and not yet in the tables

    detail::CTextCutter m_cutter;
    bool m_direct = false;    // fed straight to m_main
    bool m_oneThread = false; // and the whole text, which is small
    bool m_noThreads = false; // none could be had
    bool m_intoEmpty = false; // the caller's tables hold nothing yet: a round is put in them
    // Each written by the task that learns its piece, read once the pool has waited for it.
    std::deque<std::unique_ptr<detail::LearnedPiece>> m_round;
    std::unique_ptr<detail::CWorkerPool> m_pool; // last: its threads stop first
};

namespace {

// Runs the learner's step; if it fails, no thread of the learner goes on reading before the
// error reaches the caller.
template <class State, class Step> auto Guarded(State& state, Step&& step) {
    try {
        return step();
    } catch (...) {
        state.Stop();
        throw;
    }
}

} // namespace

CParallelLearner::CParallelLearner(CWordTable& firstWords, CWordTable& midWords,
                                   CWordTable& lastWords, const ParallelLearnerOptions& options)
    : m_state(std::make_unique<CState>(firstWords, midWords, lastWords, options)) {}

CParallelLearner::~CParallelLearner() = default;

std::span<char> CParallelLearner::TextBlock(std::size_t bytes) {
    return m_state->TextBlock(bytes);
}

bool CParallelLearner::ExpectBytes(std::size_t bytes) {
    return Guarded(*m_state, [&] { return m_state->ExpectBytes(bytes); });
}

void CParallelLearner::Feed(std::string_view piece) {
    Guarded(*m_state, [&] { m_state->Feed(piece, false); });
}

void CParallelLearner::FeedInPlace(std::string_view text) {
    Guarded(*m_state, [&] { m_state->Feed(text, true); });
}

void CParallelLearner::Finish() {
    Guarded(*m_state, [&] { m_state->Finish(); });
}

void CParallelLearner::Wait() {
    Guarded(*m_state, [&] { m_state->Wait(); });
}

} // namespace parrotix

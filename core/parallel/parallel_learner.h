// Learning a large text on several threads: the text is cut where learning on is learning a
// new text (LastCut), each piece is learned into tables of its own, and the pieces' tables
// are put together in text order, as MergeTables of them one after another would, which gives
// exactly what one learner gives. Into empty tables they are assembled on every thread: the
// spellings and the entries are parted by their hash and deduplicated a part to a thread, the
// table is laid out, and each thread writes its own entries and followers in place. On top of
// what the tables hold, or beyond the pieces kept for that, neighbours are merged through
// CLearner::Merge.
//
// Thread safety: the learner and its tables belong to the calling thread; between the first
// Feed and Wait the tables belong to the learner's own threads and must not be looked at.
#pragma once

#include "learner.h"
#include "word_table.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace parrotix {

// The default stops here (DefaultLearningJobs in shared/): each thread holds its pieces'
// tables, learning gained less and less from each thread added up to 15, and no machine of
// more cores was measured.
constexpr unsigned kMaxUsefulLearningJobs = 16;

struct ParallelLearnerOptions {
    // Threads that learn; 1 learns on the calling thread alone, as CLearner does.
    unsigned jobs = 1;
    // Bytes of text a piece gets at least, unless the text ends first; 0 chooses from the
    // jobs and the bytes ExpectBytes announces. A text smaller than the first piece is learned
    // on the calling thread.
    std::size_t pieceBytes = 0;
    // As LearningOptions::joinLines.
    bool joinLines = false;
};

// Learns texts handed over in pieces of any sizes, as CLearner does. Memory holds the pieces
// being learned and their tables, a few per thread, never the whole text.
class CParallelLearner {
public:
    CParallelLearner(CWordTable& firstWords, CWordTable& midWords, CWordTable& lastWords,
                     const ParallelLearnerOptions& options = {});
    // Stops the threads; what was not waited for may be missing from the tables.
    ~CParallelLearner();
    CParallelLearner(const CParallelLearner&) = delete;
    CParallelLearner& operator=(const CParallelLearner&) = delete;

    // A hint: about that many bytes of text are coming, before the first Feed. True when the
    // learner would hold a text of that size whole: one that the caller holds whole anyway
    // is then best handed over by FeedInPlace.
    bool ExpectBytes(std::size_t bytes);
    // The next bytes of the text; the piece is copied or learned before the call returns.
    void Feed(std::string_view piece);
    // The same for bytes that stay where they are, unchanged, until the learner is destroyed
    // (or until a call of it throws, which first stops every thread that reads them): the
    // pieces are learned where they are, and all of them can be handed over at once.
    void FeedInPlace(std::string_view text);
    // Room for that many bytes of text, which the learner keeps until it is destroyed, after
    // its threads: a text read into it and handed over by FeedInPlace outlives every thread
    // that reads it. Huge pages where the kernel grants them, so that the read faults it in
    // 2 MiB at a time. May throw std::bad_alloc.
    std::span<char> TextBlock(std::size_t bytes);
    // The text ends here; the next Feed starts a new text.
    void Finish();
    // Returns once every text fed and finished is in the tables.
    // REQUIRES: the last text fed was finished.
    void Wait();
    // Each of these rethrows what stopped a thread of the learner (std::bad_alloc); the
    // learner is then of no further use.

private:
    class CState;
    std::unique_ptr<CState> m_state;
};

} // namespace parrotix

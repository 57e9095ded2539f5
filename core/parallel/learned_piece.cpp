/*
 * Learns one piece into three fresh tables, then reduces each to an outline and its spellings.
 */
#include "learned_piece.h"

#include "learner.h"

namespace parrotix::detail {

std::unique_ptr<LearnedPiece> LearnApart(const Piece& piece, const LearningOptions& rules) {
    auto learned = std::make_unique<LearnedPiece>();
    {
        // The learner is destroyed before its tables are reduced.
        CLearner learner(learned->first, learned->mid, learned->last, rules);
        learner.ExpectBytes(piece.text.size());
        LearnPiece(learner, piece);
        learner.FinishUnindexed();
    }
    CWordTable* tables[] = {&learned->first, &learned->mid, &learned->last};
    for (std::size_t t = 0; t < kTableKinds; ++t) {
        // Outlined first, since the next call leaves only the spellings.
        CTableAccess::Outline(*tables[t], learned->outlines[t]);
        CTableAccess::KeepOnlySpellings(*tables[t]);
    }
    return learned;
}

} // namespace parrotix::detail

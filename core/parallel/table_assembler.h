// Putting the tables of pieces learned apart together into empty tables on every thread, as
// merging them one after another in text order would: which is what one learner of the whole
// text gives.
#pragma once

#include "learned_piece.h"
#include "word_table.h"
#include "worker_pool.h"

#include <array>
#include <memory>
#include <vector>

namespace parrotix::detail {

// The pieces' tables, in text order, into the tables, which must be empty; each piece is let
// go once it is read. If this fails the tables are cleared and the error rethrown.
void AssembleTables(const std::array<CWordTable*, kTableKinds>& tables,
                    std::vector<std::unique_ptr<LearnedPiece>>& pieces, CWorkerPool& pool);

} // namespace parrotix::detail

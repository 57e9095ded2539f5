// A piece of text learned on a thread of its own, into tables of its own that the assembly
// then reads.
#pragma once

#include "detail/table_access.h"
#include "text_cutter.h"
#include "word_table.h"

#include <array>
#include <memory>

namespace parrotix::detail {

struct LearnedPiece {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
    // Of each table, in the order the memory file holds them; of the tables themselves only
    // the spellings are kept.
    std::array<CTableOutline, kTableKinds> outlines;

    void ReleaseTables() {
        first.Clear();
        mid.Clear();
        last.Clear();
    }
    const CWordTable& Table(std::size_t kind) const {
        const CWordTable* tables[] = {&first, &mid, &last};
        return *tables[kind];
    }
};

// Learns the piece, outlined for the assembly. May throw std::bad_alloc.
std::unique_ptr<LearnedPiece> LearnApart(const Piece& piece, const LearningOptions& rules);

} // namespace parrotix::detail

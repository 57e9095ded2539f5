// Merging what one set of tables holds into another: how a save keeps what another program
// saved meanwhile, and how a text learned on its own joins a memory.
//
// Thread safety: none; both sets of tables belong to the calling thread.
#pragma once

#include "word_table.h"

namespace parrotix {

// Adds to into what from holds and into lacks: each entry of from, in order, is looked up in
// into as Find does and appended when missing; then each of its followers is added, in order,
// unless FindFollower finds it exactly. Nothing of into is changed or reordered.
//
// Learning a text into empty tables and merging them into a memory gives exactly the tables
// that learning the text on top of that memory gives, since the learner's steps never depend
// on what a table already holds.
//
// REQUIRES: &from != &into.
void MergeTable(const CWordTable& from, CWordTable& into);

// Makes room in into for all that from could bring, so that merging from into it next
// allocates nothing and cannot fail. It may throw std::bad_alloc itself, changing nothing
// that into holds.
void ReserveForMerge(const CWordTable& from, CWordTable& into);

// The followers of all entries of the table.
long long CountFollowers(const CWordTable& table);

// MergeTable for the first-word, middle-word and last-word tables, in that order.
void MergeTables(const CWordTable& fromFirst, const CWordTable& fromMid, const CWordTable& fromLast,
                 CWordTable& intoFirst, CWordTable& intoMid, CWordTable& intoLast);

} // namespace parrotix

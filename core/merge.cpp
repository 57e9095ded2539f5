/*
 * Unions word tables by walking the source's linked entries and their followers. Calling the
 * reserve step first, with totals taken from the source, puts a possible allocation failure ahead
 * of any change.
 */
#include "merge.h"

#include <cassert>

namespace parrotix {

void MergeTable(const CWordTable& from, CWordTable& into) {
    assert(&from != &into);
    into.IndexFollowers();
    for (const CWordEntry* source = from.GetHead(); source; source = source->GetNext()) {
        CWordEntry* target = into.Find(source->WordView());
        if (!target)
            target = into.Append(source->WordView());
        for (const CFollower* f = source->GetFirstFollower(); f; f = f->GetNext()) {
            // Source entries that Find matches to one word share a target, so a follower they have
            // in common is added once.
            if (!target->FindFollower(f->WordView()))
                target->AddFollower(f->WordView());
        }
    }
    // Generating from the tables picks followers by position.
    into.CompactFollowers();
}

void ReserveForMerge(const CWordTable& from, CWordTable& into) {
    // An upper bound, as if into held none of it: three entries, two already there, still count as
    // three.
    into.Reserve(static_cast<std::size_t>(from.GetCount()),
                 static_cast<std::size_t>(CountFollowers(from)), from.SpellingBytes());
}

long long CountFollowers(const CWordTable& table) {
    long long total = 0;
    for (const CWordEntry* entry = table.GetHead(); entry; entry = entry->GetNext())
        total += entry->GetFollowerCount();
    return total;
}

void MergeTables(const CWordTable& fromFirst, const CWordTable& fromMid, const CWordTable& fromLast,
                 CWordTable& intoFirst, CWordTable& intoMid, CWordTable& intoLast) {
    // Nothing is rolled back: if a later merge throws, the earlier tables stay merged, unless all
    // three were reserved beforehand.
    MergeTable(fromFirst, intoFirst);
    MergeTable(fromMid, intoMid);
    MergeTable(fromLast, intoLast);
}

} // namespace parrotix

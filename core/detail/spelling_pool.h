// Every distinct spelling of a table, held once.
#pragma once

#include "flat_array.h"
#include "hash_index.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace parrotix::detail {

// One distinct spelling: its length, its bytes right after it.
class CSpelling {
public:
    std::string_view Text() const { return {reinterpret_cast<const char*>(this + 1), m_length}; }

private:
    friend class CSpellingPool;
    explicit CSpelling(std::uint32_t length) : m_length(length) {}
    std::uint32_t m_length;
};

// What the follower index hashes a spelling by: its record's place, which never changes.
inline std::uint32_t SpellingKey(const CSpelling* word) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word) >> 2);
}

// Every distinct spelling held once; ids are dense and the records never move. The records
// lie packed in blocks, a short word in a third of what a string and its id take.
class CSpellingPool {
public:
    static constexpr std::uint32_t npos = CTaggedIds::npos;

    std::uint32_t Intern(std::string_view word);
    // Adds a word the caller knows is not in the pool, unindexed: the next Intern or
    // IndexAll indexes it. Loading a memory file or learning into new tables never looks a
    // spelling up, so indexing each as it came would be work for nothing.
    std::uint32_t AddNew(std::string_view word);
    // The id of the word, or npos. Takes constant time once every spelling is indexed, and
    // walks the spellings added through AddNew since otherwise.
    std::uint32_t Lookup(std::string_view word) const;
    bool AllIndexed() const { return m_indexed == m_byId.size(); }
    void IndexAll();
    const CSpelling& At(std::uint32_t id) const { return *m_byId[id]; }
    // Every spelling by id.
    const CSpelling* const* Ids() const { return m_byId.data(); }
    std::size_t Count() const { return m_byId.size(); }
    // Room for count more spellings of bytes bytes in all; in the index too unless they are
    // to come through AddNew.
    void Reserve(std::size_t count, std::size_t bytes, bool forLookups = true);
    // The bytes of all spellings held.
    std::size_t TextBytes() const { return m_textBytes; }
    void ShrinkToFit() { m_byId.ShrinkToFit(); }
    // The other pool's spellings, unindexed, after this one's, their records where they are;
    // the other is left empty. Pools filled apart on threads become one so.
    void Absorb(CSpellingPool& other);
    void Clear();

private:
    static std::size_t RecordSize(std::size_t length) {
        return (sizeof(CSpelling) + length + 3) & ~std::size_t{3};
    }
    void NewBlock(std::size_t bytes);
    // Room for one more record, then the record; the caller made room in m_byId.
    const CSpelling* PutRecord(std::string_view word);
    // Room in the index for that many spellings in all, the indexed ones put back if the
    // slots change.
    void ReserveIndex(std::size_t spellings);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    std::size_t m_left = 0;
    std::size_t m_textBytes = 0;
    CFlatArray<const CSpelling*> m_byId;
    CTaggedIds m_index;
    std::size_t m_indexed = 0; // the ids below it are in m_index
};

} // namespace parrotix::detail

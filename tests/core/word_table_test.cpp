/*
 * Checks the word table, its follower lists and the spelling pool beneath them, first by small
 * fixed cases and then by long random runs against plain models. Words match without regard to
 * ASCII case, followers match exactly, and positions count from 1. In the random tests each step
 * acts on the real structure and its model together, so a difference shows at the step that reads
 * it. Their seeds are fixed, and bulk additions are mixed with single ones because they leave
 * indexing for later.
 */
#include "detail/hash_index.h"
#include "detail/spelling_pool.h"
#include "detail/word_cache.h"
#include "reference_model.h"
#include "tables.h"
#include "word_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace parrotix {
namespace {

using test::Dump;
using test::TableDump;

TEST(WordTable, FindIgnoresCaseAndKeepsStoredSpelling) {
    CWordTable table;
    table.Append("Hello");
    for (const char* key : {"HELLO", "hello", "Hello", "hElLo"}) {
        const CWordEntry* found = table.Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->GetWord(), "Hello");
    }
    // A shorter or longer key must miss: the whole word is compared, not a prefix.
    EXPECT_EQ(table.Find("Hell"), nullptr);
    EXPECT_EQ(table.Find("Hello!"), nullptr);
}

TEST(WordTable, UpperCasingIsAsciiOnly) {
    CWordTable table;
    table.Append("caf\xc3\xa9");
    table.Append("\xe0x");
    EXPECT_NE(table.Find("CAF\xc3\xa9"), nullptr);
    EXPECT_EQ(table.Find("CAF\xc3\x89"), nullptr); // bytes above 0x7F are not folded
    // 0xE0 and 0xC0 are 0x20 apart, just as 'a' and 'A' are, so folding that merely cleared that
    // bit would wrongly match here.
    EXPECT_EQ(table.Find("\xc0X"), nullptr);
    EXPECT_NE(table.Find("\xe0X"), nullptr);
    // The marks include the neighbours of both letter ranges: ` and { stand just outside a to z, @
    // and [ just outside A to Z. An off-by-one range check would change one of them.
    EXPECT_EQ(detail::ToUpperAscii("it's a-z {}`@[]"), "IT'S A-Z {}`@[]");
}

TEST(WordTable, DuplicatesAreKeptAndFindReturnsTheFirst) {
    CWordTable table;
    CWordEntry* first = table.Append("same");
    CWordEntry* second = table.Append("SAME");
    EXPECT_NE(first, second);
    EXPECT_EQ(table.GetCount(), 2);
    // All spellings of the word fold to the same key, and the earliest entry wins. The later one
    // can still be reached by position, with its own spelling.
    EXPECT_EQ(table.Find("Same"), first);
    EXPECT_EQ(table.WordAt(2), "SAME");
}

TEST(WordTable, PositionalReads) {
    CWordTable table;
    for (const char* w : {"a", "b", "c"})
        table.Append(w);
    // Zero, negative positions and those past the end give an empty string instead of failing.
    EXPECT_EQ(table.WordAt(0), "");
    EXPECT_EQ(table.WordAt(-5), "");
    EXPECT_EQ(table.WordAt(1), "a");
    EXPECT_EQ(table.WordAt(2), "b");
    EXPECT_EQ(table.WordAt(3), "c");
    EXPECT_EQ(table.WordAt(4), "");
    EXPECT_EQ(table.GetHead()->GetWord(), "a");
    EXPECT_EQ(table.GetHead()->GetNext()->GetNext()->GetNext(), nullptr);
}

TEST(WordTable, FollowersAreExactAndOrdered) {
    CWordTable table;
    CWordEntry* entry = table.Append("x");
    EXPECT_EQ(entry->GetFollowerCount(), 0);
    EXPECT_EQ(entry->GetFirstFollower(), nullptr);
    EXPECT_EQ(entry->FindFollower("The"), nullptr);
    EXPECT_EQ(entry->FollowerAt(1), "");

    entry->AddFollower("The");
    // Unlike the lookup of words, that of followers minds case, so "The" and "the" are two
    // followers.
    EXPECT_EQ(entry->FindFollower("the"), nullptr);
    entry->AddFollower("the");
    EXPECT_EQ(entry->GetFollowerCount(), 2);
    EXPECT_EQ(entry->FollowerAt(0), "");
    EXPECT_EQ(entry->FollowerAt(1), "The");
    EXPECT_EQ(entry->FollowerAt(2), "the");
    EXPECT_EQ(entry->FollowerAt(3), "");
    ASSERT_NE(entry->FindFollower("the"), nullptr);
    EXPECT_EQ(entry->FindFollower("the")->GetWord(), "the");
    EXPECT_EQ(entry->FindFollower("the")->GetNext(), nullptr);

    entry->AddFollower("The"); // appended without looking: FindFollower still gives the first
    EXPECT_EQ(entry->GetFollowerCount(), 3);
    EXPECT_EQ(entry->FindFollower("The"), entry->GetFirstFollower());
}

TEST(WordTable, FollowersBelongToTheirEntry) {
    CWordTable table;
    CWordEntry* a = table.Append("a");
    CWordEntry* b = table.Append("b");
    a->AddFollower("shared");
    // Asked while b still has no followers, so finding "shared" would mean the search had strayed
    // into the list of a.
    EXPECT_EQ(b->FindFollower("shared"), nullptr);
    b->AddFollower("other");
    EXPECT_EQ(a->FindFollower("other"), nullptr);
    EXPECT_EQ(b->FindFollower("other")->GetWord(), "other");
}

TEST(WordTable, ClearEmptiesAndTheTableIsUsableAgain) {
    CWordTable table;
    // Clearing a table that never held anything must also work.
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.Find("x"), nullptr);
    EXPECT_EQ(table.WordAt(1), "");

    table.Append("one")->AddFollower("two");
    table.Append("three");
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.GetHead(), nullptr);
    EXPECT_EQ(table.Find("one"), nullptr);

    // Uses a word from before Clear on purpose: an index or follower list that survived would show
    // up as an old entry or as the follower "two".
    CWordEntry* again = table.Append("one");
    EXPECT_EQ(table.GetHead(), again);
    EXPECT_EQ(again->GetNext(), nullptr);
    EXPECT_EQ(again->GetFollowerCount(), 0);
    EXPECT_EQ(again->FindFollower("two"), nullptr);
}

// The indexed table must answer exactly as walking a list from its head does.
TEST(WordTable, AgreesWithALinearWalkUnderRandomOperations) {
    std::mt19937 rng(7);
    // Eight letters and lengths of 1 to 3 give only 8 + 64 + 512 = 584 words, so repeats and words
    // differing only in case are frequent. The two high bytes differ by 0x20 but must not match
    // each other.
    const std::vector<std::string> alphabet = {"a", "A", "b", "B", "'", "\xe9", "\xc9", "z"};
    auto randomWord = [&] {
        std::string w;
        const int length = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < length; ++i)
            w += alphabet[rng() % alphabet.size()];
        return w;
    };

    CWordTable table;
    test::ModelTable model;
    for (int step = 0; step < 20000; ++step) {
        const std::string w = randomWord();
        switch (rng() % 6) {
        case 0:
            // Half of these steps append one word directly; the others append a small batch
            // through the cache.
            if (rng() % 2) {
                table.Append(w);
                model.entries.push_back({w, {}});
                break;
            }
            {
                // Bulk work's way in, which leaves entries and spellings for the next lookup
                // to file; from a table with nothing in it, without looking at all.
                detail::CWordCache cache({&table, &table, &table});
                // One to four words, drawn afresh, so a batch may repeat a word within itself or
                // one already in the table. The cache goes out of scope before the next step
                // touches the table directly.
                for (int i = 1 + static_cast<int>(rng() % 4); i > 0; --i) {
                    const std::string bulk = randomWord();
                    cache.Append(detail::TableKind::MidWords, cache.Intern(bulk));
                    model.entries.push_back({bulk, {}});
                }
            }
            break;
        case 1: {
            const CWordEntry* found = table.Find(w);
            const std::size_t expected = model.Find(w);
            ASSERT_EQ(found == nullptr, expected == test::kNotFound) << w;
            if (found) {
                // The model counts from 0 and the table from 1. Comparing pointers, not spellings,
                // proves that the first of several duplicates was found.
                ASSERT_EQ(found, table.EntryAt(static_cast<int>(expected) + 1));
            }
            break;
        }
        case 2:
        case 3: {
            if (model.entries.empty())
                break;
            const int position = 1 + static_cast<int>(rng() % model.entries.size());
            CWordEntry* entry = table.EntryAt(position);
            auto& followers = model.entries[static_cast<std::size_t>(position - 1)].second;
            const CFollower* found = entry->FindFollower(w);
            const std::size_t expected = test::FindFollower(followers, w);
            ASSERT_EQ(found == nullptr, expected == test::kNotFound);
            if (found) {
                ASSERT_EQ(found, entry->FollowerPointerAt(static_cast<int>(expected) + 1));
            }
            // Added whether or not it was found, so lists come to hold duplicates and later
            // lookups must still give the first.
            if (rng() % 2) {
                entry->AddFollower(w);
                followers.push_back(w);
            }
            break;
        }
        case 4: {
            // Runs from 0 to one past the end. With three entries it is 0 to 4, where 0 and 4 must
            // read as empty.
            const int position = static_cast<int>(rng() % (model.entries.size() + 2));
            const std::string expected =
                position >= 1 && position <= static_cast<int>(model.entries.size())
                    ? model.entries[static_cast<std::size_t>(position - 1)].first
                    : "";
            ASSERT_EQ(table.WordAt(position), expected);
            break;
        }
        default:
            // A sixth of the steps come here and one in 500 of those clears, about one step in
            // 3000, so the table has time to grow between clears.
            if (rng() % 500 == 0) {
                table.Clear();
                model.entries.clear();
            }
            break;
        }
    }
    EXPECT_EQ(Dump(table), model.entries);
}

// The followers of all entries share one array and are added in any order, singly or loaded
// in bulk (which leaves them unindexed, so that FindFollower walks the entry's list until
// something indexes them); every read must still see each entry's list as a plain vector of
// it would.
TEST(WordTable, FollowerStoreAgreesWithPlainListsUnderRandomOperations) {
    std::mt19937 rng(31);
    const std::vector<std::string> words = {"a", "b", "B", "cc", "a'", "\xe9", "longer words"};
    for (int round = 0; round < 50; ++round) {
        CWordTable table;
        std::vector<std::vector<std::string>> model;
        for (int step = 0; step < 600; ++step) {
            const std::string& w = words[rng() % words.size()];
            // Counts from 0, as the model and the cache's bulk call do; EntryAt below needs one
            // more.
            const auto entry = static_cast<std::uint32_t>(model.empty() ? 0 : rng() % model.size());
            CWordEntry* e = model.empty() ? nullptr : table.EntryAt(static_cast<int>(entry) + 1);
            std::vector<std::string>* followers = model.empty() ? nullptr : &model[entry];
            // With no entries yet, the step is forced to be an append, so the null pointers above
            // are not used. An append may move the model's lists, but followers is taken again at
            // the next step.
            switch (model.empty() ? 0 : rng() % 6) {
            case 0:
                table.Append(w);
                model.emplace_back();
                break;
            case 1:
                e->AddFollower(w);
                followers->push_back(w);
                break;
            case 2: {
                // Loading: several at once, looked up only later. The cache is the reader's
                // way in, made afresh since the other steps change the table behind it.
                detail::CWordCache cache({&table, &table, &table});
                std::vector<std::uint32_t> spellings;
                // Zero to three followers, so an empty batch is tried too.
                for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
                    const std::string& f = words[rng() % words.size()];
                    spellings.push_back(
                        cache.Spelling(detail::TableKind::MidWords, cache.Intern(f)));
                    followers->push_back(f);
                }
                // The batch goes in with one call, in the order in which the model received it.
                cache.AddFollowersUnindexed(detail::TableKind::MidWords, entry, spellings.data(),
                                            spellings.size());
                break;
            }
            case 3: {
                const int position = static_cast<int>(rng() % (followers->size() + 2));
                const bool inside =
                    position >= 1 && position <= static_cast<int>(followers->size());
                ASSERT_EQ(e->FollowerAt(position),
                          inside ? (*followers)[static_cast<std::size_t>(position - 1)] : "");
                break;
            }
            case 4: {
                // Finds the first exact match, which is what FindFollower promises, duplicates and
                // case included.
                const auto at = std::find(followers->begin(), followers->end(), w);
                const CFollower* found = e->FindFollower(w);
                if (at == followers->end())
                    ASSERT_EQ(found, nullptr);
                else
                    ASSERT_EQ(found,
                              e->FollowerPointerAt(static_cast<int>(at - followers->begin()) + 1));
                break;
            }
            default:
                // None may change what any read gives; the last two may move followers.
                switch (rng() % 4) {
                case 0:
                    // Amounts are small and may be zero, so later steps soon outgrow the room.
                    table.Reserve(rng() % 3, rng() % 5, rng() % 20);
                    break;
                case 1:
                    table.IndexFollowers();
                    break;
                case 2:
                    table.ShrinkToFit();
                    break;
                default:
                    table.CompactFollowers();
                    break;
                }
                break;
            }
        }
        TableDump expected;
        // The words come from the table itself, as the model keeps followers only. The comparison
        // therefore tests the lists and the number of entries, not the spelling of the entries.
        for (std::size_t i = 0; i < model.size(); ++i)
            expected.push_back({table.WordAt(static_cast<int>(i) + 1), model[i]});
        ASSERT_EQ(Dump(table), expected);
    }
}

// Spellings added unlooked-for (as bulk work adds them to a new table) are indexed only by
// the next Intern or Reserve: every id must still be found, whatever comes between.
TEST(SpellingPool, WordsAddedUnlookedForAreFoundByLaterLookups) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        detail::CSpellingPool pool;
        std::map<std::string, std::uint32_t> model;
        for (int step = 0; step < 400; ++step) {
            // There are 300 possible words for 400 steps, so both new and known ones keep coming
            // up.
            const std::string word = "w" + std::to_string(rng() % 300);
            const auto known = model.find(word);
            switch (rng() % 4) {
            case 0:
                // AddNew is given only words the pool does not have, since it adds without
                // looking. Ids count up from 0 in order of adding, so the next one equals the
                // model's size.
                if (known == model.end()) {
                    const auto id = static_cast<std::uint32_t>(model.size());
                    ASSERT_EQ(pool.AddNew(word), id);
                    model.emplace(word, id);
                }
                break;
            case 1: {
                const auto id = static_cast<std::uint32_t>(model.size());
                ASSERT_EQ(pool.Intern(word), known == model.end() ? id : known->second);
                // Leaves a known word's id alone, because emplace does not overwrite. If "w7" has
                // id 2 in a model of five words, Intern must return 2 and the model stays as it
                // was.
                model.emplace(word, id);
                break;
            }
            case 2:
                // May come straight after AddNew, when the word is not indexed yet, and must find
                // it all the same.
                ASSERT_EQ(pool.Lookup(word),
                          known == model.end() ? detail::CSpellingPool::npos : known->second);
                break;
            default:
                pool.Reserve(rng() % 8, rng() % 64, rng() % 2 == 0);
                break;
            }
        }
        // Checks both directions at the end of the round: from spelling to id and from id back to
        // spelling.
        for (const auto& [word, id] : model) {
            ASSERT_EQ(pool.Lookup(word), id);
            ASSERT_EQ(pool.At(id).Text(), word);
        }
    }
}

} // namespace
} // namespace parrotix

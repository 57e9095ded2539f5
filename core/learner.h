// Learning: cuts a text into words and sentences and records first words, links between
// neighbouring words and last words in the three tables.
#pragma once

#include "word_table.h"

#include <string_view>

namespace parrotix {

// Adds what the text shows to the tables; never removes anything. The text is taken as
// 8-bit bytes: only a-z, A-Z and the apostrophe make words.
void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords);

} // namespace parrotix

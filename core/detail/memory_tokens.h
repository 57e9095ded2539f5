// The memory file's tokens, for its reader and its writer alike.
#pragma once

#include "byte_masks.h"
#include "table_access.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace parrotix::detail {

inline constexpr std::string_view kFirstHeader = "FIRSTWORDS";
inline constexpr std::string_view kMidHeader = "MIDWORDS";
inline constexpr std::string_view kLastHeader = "LASTWORDS";
inline constexpr std::string_view kSeparator = "---";

// The table a section header names, if the token is one.
inline std::optional<TableKind> HeaderTable(std::string_view token) {
    if (token == kFirstHeader)
        return TableKind::FirstWords;
    if (token == kMidHeader)
        return TableKind::MidWords;
    if (token == kLastHeader)
        return TableKind::LastWords;
    return std::nullopt;
}

constexpr std::array<bool, 256> MakeSpaces() {
    std::array<bool, 256> spaces{};
    for (char c : {' ', '\t', '\n', '\r', '\v', '\f'})
        spaces[static_cast<unsigned char>(c)] = true;
    return spaces;
}

inline constexpr std::array<bool, 256> kSpaces = MakeSpaces();

inline bool IsSpace(char byte) {
    return kSpaces[static_cast<unsigned char>(byte)];
}

// The high bit of each of the eight bytes that separates tokens: space, or tab to carriage
// return.
constexpr std::uint64_t SpaceBytes(std::uint64_t eight) {
    return BytesInRange(eight, '\t', '\r') | BytesEqual(eight, ' ');
}
static_assert(AgreesWithBytes(SpaceBytes, [](unsigned c) { return kSpaces[c]; }));

} // namespace parrotix::detail

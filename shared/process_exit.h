// Whether a process about to exit gives its memory back first. The system takes it back
// anyway, and faster than freeing the tables entry by entry. Test builds free everything, so
// that the leak checker sees a clean run.
#pragma once

namespace parrotix {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreeBeforeExit = false;
#else
inline constexpr bool kFreeBeforeExit = true;
#endif

} // namespace parrotix

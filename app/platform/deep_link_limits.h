#pragma once

namespace nuvra {

// One limit for every way a "nuvra://" link comes in (the command line, the URL handler, a later
// launch): a link longer than this in UTF-8 is refused, not kept.
inline constexpr int kMaxDeepLinkBytes = 16 * 1024;
// Links waiting for sign-in; beyond this the oldest go, so that a flood cannot fill the memory.
inline constexpr int kMaxPendingDeepLinks = 64;

}  // namespace nuvra

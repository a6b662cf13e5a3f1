// The run-length and mode codes in the form the encoders append them: each
// a right-aligned value and a length, built at compile time from the code
// words of code_tables.h.
#pragma once

#include "bit_order.h"
#include "code_tables.h"

#include <array>
#include <cstdint>

namespace qffaxu {

struct EncCode {
  uint32_t code;   // right-aligned
  uint32_t length; // bits
};

// One colour: terminating codes for runs 0..63, make-up codes indexed by
// run / 64 (1..27 that colour's, 28..40 the shared extended ones; 40 = 2560).
struct RunCodes {
  EncCode term[64];
  EncCode makeup[41];
};

namespace detail {

template <typename Words> constexpr void Place(RunCodes &t, const Words &words) {
  for (const auto &w : words) {
    const EncCode c{static_cast<uint32_t>(w.code), static_cast<uint32_t>(w.length)};
    if (w.run < 64)
      t.term[w.run] = c;
    else
      t.makeup[w.run / 64] = c;
  }
}

template <typename T, typename M, typename X>
constexpr RunCodes BuildRunCodes(const T &terminating, const M &makeup, const X &extended) {
  RunCodes t{};
  Place(t, terminating);
  Place(t, makeup);
  Place(t, extended);
  return t;
}

constexpr bool Complete(const RunCodes &t) {
  for (const auto &c : t.term)
    if (c.length == 0)
      return false;
  for (int i = 1; i <= 40; ++i)
    if (t.makeup[i].length == 0)
      return false;
  return true;
}

} // namespace detail

inline constexpr RunCodes kWhiteRuns =
    detail::BuildRunCodes(kWhiteTerminating, kWhiteMakeup, kExtendedMakeup);
inline constexpr RunCodes kBlackRuns =
    detail::BuildRunCodes(kBlackTerminating, kBlackMakeup, kExtendedMakeup);
static_assert(detail::Complete(kWhiteRuns) && detail::Complete(kBlackRuns));

namespace detail {
constexpr EncCode FromMode(ModeCode m) { return {m.code, m.length}; }
} // namespace detail

// Vertical codes indexed by (a1 - b1) in pixels + 3: VL3 .. V0 .. VR3.
inline constexpr EncCode kVerticalCodes[7] = {
    detail::FromMode(kModeVertical[0]), detail::FromMode(kModeVertical[1]),
    detail::FromMode(kModeVertical[2]), detail::FromMode(kModeVertical[3]),
    detail::FromMode(kModeVertical[4]), detail::FromMode(kModeVertical[5]),
    detail::FromMode(kModeVertical[6])};
inline constexpr EncCode kPassCode = detail::FromMode(kModePass);
inline constexpr EncCode kHorizontalCode = detail::FromMode(kModeHorizontal);
inline constexpr EncCode kEolCode = detail::FromMode(kEol);

} // namespace qffaxu

// The T.4 code words written out as bit text, most significant bit first, for
// the tests' stream writer: kept apart from the codec's tables so that a wrong
// code in either shows as a difference between them.
#pragma once

namespace t4 {

// Terminating codes, indexed by the run (0-63).
extern const char *const kWhiteTerminating[64];
extern const char *const kBlackTerminating[64];
// Make-up codes, indexed by run / 64 - 1 (runs 64-1728).
extern const char *const kWhiteMakeup[27];
extern const char *const kBlackMakeup[27];
// The make-up codes both colours share, indexed by (run - 1792) / 64 (runs 1792-2560).
extern const char *const kExtendedMakeup[13];

// Two-dimensional mode codes; the vertical ones indexed by a1 - b1 + 3 (VL3 .. VR3).
inline constexpr const char *kPass = "0001";
inline constexpr const char *kHorizontal = "001";
inline constexpr const char *kVertical[7] = {"0000010", "000010", "010",    "1",
                                             "011",     "000011", "0000011"};
// The extension code that enters uncompressed mode.
inline constexpr const char *kUncompressedEntry = "0000001111";
inline constexpr const char *kEol = "000000000001";

} // namespace t4

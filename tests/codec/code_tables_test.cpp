// The codec's code words against the literal T.4 table of the tests
// (support/t4_codes.h), entry by entry.
#include "code_tables.h"

#include "support/t4_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string BitText(uint32_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i)
    s += ((code >> i) & 1u) ? '1' : '0';
  return s;
}

struct RunTable {
  const char *name;
  const qffaxu::CodeWord *codec;
  const char *const *literal;
  int count;
  int firstRun, step;
};

TEST(CodeTables, RunCodesMatchTheLiteralTable) {
  const RunTable tables[] = {
      {"white terminating", qffaxu::kWhiteTerminating, t4::kWhiteTerminating, 64, 0, 1},
      {"black terminating", qffaxu::kBlackTerminating, t4::kBlackTerminating, 64, 0, 1},
      {"white make-up", qffaxu::kWhiteMakeup, t4::kWhiteMakeup, 27, 64, 64},
      {"black make-up", qffaxu::kBlackMakeup, t4::kBlackMakeup, 27, 64, 64},
      {"extended make-up", qffaxu::kExtendedMakeup, t4::kExtendedMakeup, 13, 1792, 64},
  };
  for (const RunTable &t : tables)
    for (int i = 0; i < t.count; ++i) {
      const qffaxu::CodeWord &w = t.codec[i];
      EXPECT_EQ(BitText(w.code, w.length), t.literal[i]) << t.name << " " << i;
      EXPECT_EQ(w.run, t.firstRun + i * t.step) << t.name << " " << i;
    }
}

TEST(CodeTables, ModeCodesMatchTheLiteralTable) {
  const auto text = [](const qffaxu::ModeCode &m) { return BitText(m.code, m.length); };
  EXPECT_EQ(text(qffaxu::kModePass), t4::kPass);
  EXPECT_EQ(text(qffaxu::kModeHorizontal), t4::kHorizontal);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(text(qffaxu::kModeVertical[i]), t4::kVertical[i]) << "a1 - b1 = " << i - 3;
  EXPECT_EQ(text(qffaxu::kUncompressedEntry), t4::kUncompressedEntry);
  EXPECT_EQ(text(qffaxu::kEol), t4::kEol);
}

// A typo in the literal table would most likely make one code a prefix of
// another: each colour's codes (with the shared make-up codes and the
// end-of-line code) and the mode codes must each form a prefix-free set.
TEST(CodeTables, LiteralTableIsPrefixFree) {
  const auto check = [](const std::vector<std::string> &codes, const char *what) {
    for (size_t i = 0; i < codes.size(); ++i)
      for (size_t j = 0; j < codes.size(); ++j) {
        if (i != j) {
          EXPECT_NE(codes[j].rfind(codes[i], 0), 0u)
              << what << ": " << codes[i] << " is a prefix of " << codes[j];
        }
      }
  };
  for (bool black : {false, true}) {
    std::vector<std::string> codes;
    for (int i = 0; i < 64; ++i)
      codes.push_back((black ? t4::kBlackTerminating : t4::kWhiteTerminating)[i]);
    for (int i = 0; i < 27; ++i)
      codes.push_back((black ? t4::kBlackMakeup : t4::kWhiteMakeup)[i]);
    for (const char *c : t4::kExtendedMakeup)
      codes.push_back(c);
    codes.push_back(t4::kEol);
    check(codes, black ? "black" : "white");
  }
  std::vector<std::string> modes = {t4::kPass, t4::kHorizontal, t4::kUncompressedEntry, t4::kEol};
  for (const char *v : t4::kVertical)
    modes.push_back(v);
  check(modes, "modes");
}

} // namespace

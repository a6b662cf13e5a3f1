// Coded data that end before the rows asked for: the load succeeds, the rows
// that are missing come back white, and the load warning says so.
#include "support/decode_streams.h"
#include "support/encode_support.h"
#include "support/g3_support.h"
#include "support/tiff_files.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace g3_support;
using namespace tiff_files;

TEST(Truncation, CutGroup4MemoIsReported) {
  const std::string path =
      std::string(QFX_SOURCE_DIR) + "/tests/fixtures/damage/memo_cut_w1728_h1100.g4";
  for (uint32_t loadFlags : {0u, uint32_t(QFX_LOAD_BANDED)}) {
    const FileLoad load = LoadRawFile(path, RawParams(QFX_FORMAT_G4, 1728, 1100), loadFlags);
    EXPECT_EQ(load.result, QFX_OK);
    EXPECT_EQ(load.warning, QFX_WARN_DAMAGED) << loadFlags;
    EXPECT_EQ(load.seen.rows.size(), 1100u);
  }
}

// Every format, cut at several places (nothing left at all included): the
// whole stream loads without a warning, every cut one with it.
TEST(Truncation, EveryFormatCutAnywhereIsReported) {
  TempDir dir;
  const pages::Page page = pages::DocumentPage(1728, 300, 9);
  for (int32_t format :
       {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED,
        QFX_FORMAT_G4, QFX_FORMAT_G3_PACKED, QFX_FORMAT_G3_2D_TAGGED, QFX_FORMAT_G3_2D_ALIGNED,
        QFX_FORMAT_G4_ALIGNED}) {
    const std::vector<uint8_t> coded = encode_support::EncodeImage(format, page, 0).bytes;
    for (uint32_t percent : {100u, 0u, 1u, 50u, 90u, 99u}) {
      SCOPED_TRACE(std::to_string(format) + " cut at " + std::to_string(percent) + "%");
      std::vector<uint8_t> bytes = coded;
      // The last rows of a page may be blank: cut before the final row's codes.
      if (percent < 100)
        bytes.resize(std::min(coded.size() * percent / 100, coded.size() - 8));
      const std::string path = dir.Path("cut.raw");
      WriteFile(path, bytes);
      const FileLoad load = LoadRawFile(path, RawParams(format, 1728, 300));
      EXPECT_EQ(load.result, QFX_OK);
      EXPECT_EQ(load.seen.rows.size(), 300u);
      EXPECT_EQ(load.warning, percent == 100 ? 0 : QFX_WARN_DAMAGED);
    }
  }
}

// Byte-aligned rows have no end-of-line codes to tell a cut row by: every
// prefix of a page, cut inside a row or between rows, must still warn.
TEST(Truncation, EveryPrefixOfByteAlignedRowsIsReported) {
  // Rows of busy runs down to the last one, where a cut leaves the fewest
  // rows after it to notice the end by.
  const pages::Page page = pages::MakePage(1728, 12, pages::PageKind::kNoise, 4);
  const std::vector<uint8_t> coded =
      encode_support::EncodeImage(QFX_FORMAT_G3_ALIGNED, page, 0).bytes;
  // Zero bytes at the end only fill the last 16-bit word.
  size_t whole = coded.size();
  while (whole > 0 && coded[whole - 1] == 0)
    --whole;
  uint32_t silent = 0;
  for (size_t n = 0; n < whole && silent < 5; ++n) {
    const std::vector<uint8_t> prefix(coded.begin(), coded.begin() + ptrdiff_t(n));
    decode_support::DecodeHarness h(prefix, QFX_FORMAT_G3_ALIGNED, 1728, false, n % 7 == 0, 0,
                                    decode_support::Decoder::kGroup3);
    ASSERT_EQ(h.startResult, QFX_OK);
    ASSERT_EQ(h.DecodeAll(12).size(), 12u) << n;
    if (h.owner.loadWarning != QFX_WARN_DAMAGED) {
      ++silent;
      ADD_FAILURE() << "the first " << n << " of " << coded.size()
                    << " bytes decode without a warning";
    }
  }
}

} // namespace

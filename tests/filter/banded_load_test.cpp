// Banded and unbanded raw loads of the same bytes give the same rows, result
// and warning: streams that end just past a refill point of banded reading.
#include "support/g3_support.h"
#include "support/leak_check.h"
#include "support/pages.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace g3_support;
using namespace pages;

namespace {

std::string Fixture(const std::string &name) {
  return std::string(QFX_SOURCE_DIR) + "/tests/fixtures/" + name;
}

struct BandedCase {
  const char *file;
  int32_t format;
  int32_t width, height;
  // Without a reference page the case only demands that both loads agree, so a warning is allowed
  // as long as both give the same one.
  const char *expected; // PBM of the right page, or null
};

class BandedLoad : public frame::LeakCheckedTest,
                   public ::testing::WithParamInterface<BandedCase> {};

TEST_P(BandedLoad, SameRowsAndWarningAsUnbanded) {
  const BandedCase &c = GetParam();
  RawFaxParams p{};
  p.format = c.format;
  p.width = c.width;
  p.height = c.height;
  p.flags = QFX_RAW_ORIENT_1;
  const FileLoad whole = LoadRawFile(Fixture(c.file), p, 0);
  const FileLoad banded = LoadRawFile(Fixture(c.file), p, QFX_LOAD_BANDED);
  EXPECT_EQ(whole.result, QFX_OK);
  EXPECT_EQ(banded.result, whole.result);
  EXPECT_EQ(banded.warning, whole.warning);
  // Stops the test on a different row count, since the loop below indexes both lists by the same
  // y.
  ASSERT_EQ(banded.seen.rows.size(), whole.seen.rows.size());
  for (size_t y = 0; y < whole.seen.rows.size(); ++y)
    ASSERT_EQ(banded.seen.rows[y], whole.seen.rows[y]) << "row " << y;
  if (c.expected) {
    const Page want = ReadPbm(Fixture(c.expected));
    // Checking the banded rows is enough, because the loop above has already shown the unbanded
    // rows to be equal. A result of -1 means that no row differs.
    EXPECT_EQ(FirstDifferentRow(banded.seen.ToPage(c.width), want), -1);
    EXPECT_EQ(whole.warning, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndNearRefillPoint, BandedLoad,
    ::testing::Values(BandedCase{"banded_162_w1015_h71.bin", QFX_FORMAT_G3_ALIGNED, 1015, 71,
                                 "banded_162_w1015_h71_expected.pbm"},
                      BandedCase{"banded_66_w2381_h152.bin", QFX_FORMAT_G3_1D, 2381, 152, nullptr},
                      BandedCase{"banded_117_w2016_h147.bin", QFX_FORMAT_G3_2D_ONCE, 2016, 147,
                                 nullptr}),
    [](const auto &info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so
      // banded_66_w2381_h152.bin becomes banded_66_w2381_h152_bin. Names must also stay unique
      // within the suite, so two cases cannot share a file.
      std::string name = info.param.file;
      for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      return name;
    });

} // namespace

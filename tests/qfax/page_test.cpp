// The page model (tools/qfaxconv/page.*): a page turned as its orientation
// says takes its damaged rows with its rows, so that a PNG's marks and the
// messages name the rows of the page as shown.
#include "../../tools/qfaxconv/page.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(QfaxPage, TurningAPageTakesItsDamagedRowsAlong) {
  struct Case {
    uint16_t orientation;
    int32_t shownWidth, shownHeight;
    std::vector<qfax::RowRange> shown;
  };
  // A page of 16 x 10 pixels, damaged in rows 0-1 and 5, with one black
  // pixel in stored row 0, column 0.
  const std::vector<Case> cases = {
      {1, 16, 10, {{0, 1}, {5, 5}}}, // as stored
      {2, 16, 10, {{0, 1}, {5, 5}}}, // mirrored left to right: the rows stay
      {3, 16, 10, {{4, 4}, {8, 9}}}, // turned half round: rows counted from the bottom
      {4, 16, 10, {{4, 4}, {8, 9}}}, // mirrored top to bottom
      {6, 10, 16, {}},               // rows become columns: no damaged rows as shown
  };
  for (const Case &c : cases) {
    qfax::Page page = qfax::MakePage(16, 10, "test page");
    page.row(0)[0] = 0x80;
    page.orientation = c.orientation;
    page.damagedRows = {{0, 1}, {5, 5}};
    qfax::ApplyOrientation(page);
    SCOPED_TRACE(c.orientation);
    EXPECT_EQ(page.orientation, 1);
    EXPECT_EQ(page.width, c.shownWidth);
    EXPECT_EQ(page.height, c.shownHeight);
    ASSERT_EQ(page.damagedRows.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(page.damagedRows[i].first, c.shown[i].first);
      EXPECT_EQ(page.damagedRows[i].last, c.shown[i].last);
    }
    // The black pixel lies where the orientation shows stored row 0: at the
    // bottom for 3 and 4, in the first column for 6 (row 0 at the right).
    const int32_t y = c.orientation == 3 || c.orientation == 4 ? 9 : 0;
    const int32_t x =
        c.orientation == 2 || c.orientation == 3 || c.orientation == 6 ? c.shownWidth - 1 : 0;
    EXPECT_TRUE(page.row(y)[x / 8] & (0x80 >> (x % 8)));
  }
}

} // namespace

// qfx_result_text: each result code has a text of its own; any other value
// gets the one generic text, never NULL.
#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks qfx_result_text by comparison: both tests take the text for -20001, a value outside the
// listed codes, as the generic one, then require the listed codes to differ from it and other
// values to match it. The texts are compared as std::string, so by content and not by pointer.
TEST(ResultText, EveryCodeHasItsOwnText) {
  const int32_t codes[] = {QFX_OK,
                           QFX_NOT_RECOGNISED,
                           QFX_ERR_NO_MEMORY,
                           QFX_ERR_SHORT_WRITE,
                           QFX_ERR_SHORT_HEADER,
                           QFX_ERR_SHORT_DATA,
                           QFX_ERR_NOT_FAX,
                           QFX_ERR_OPEN,
                           QFX_ERR_NEGATIVE_WIDTH,
                           QFX_ERR_WIDTH,
                           QFX_ERR_ARGUMENT,
                           QFX_ERR_CREATE,
                           QFX_ERR_BITS_PER_PIXEL,
                           QFX_WARN_DAMAGED,
                           QFX_ERR_INTERNAL,
                           QFX_ERR_BUFFER_FULL,
                           QFX_ERR_NO_CALLBACK,
                           QFX_ERR_NOT_SUPPORTED};
  const std::string generic = qfx_result_text(-20001);
  std::set<std::string> texts;
  for (int32_t code : codes) {
    const char *text = qfx_result_text(code);
    // This check is fatal because building a std::string from a null pointer is undefined.
    ASSERT_NE(text, nullptr) << code;
    EXPECT_NE(std::string(text), generic) << code;
    EXPECT_FALSE(std::string(text).empty()) << code;
    // Equal texts collapse in the set, so its size counts the distinct ones: 18 listed codes, two
    // of them sharing a value, must leave 17.
    texts.insert(text);
  }
  // QFX_ERR_SHORT_HEADER and QFX_ERR_SHORT_DATA are one value.
  EXPECT_EQ(texts.size(), std::size(codes) - 1);
  EXPECT_EQ(std::string(qfx_result_text(QFX_ERR_WIDTH)), "the row width is too large");
}

TEST(ResultText, UnknownCodesGetTheGenericText) {
  const std::string generic = qfx_result_text(-20001);
  EXPECT_FALSE(generic.empty());
  for (int32_t code : {2, -2, -61, -63, -999, -1001, INT32_MIN, INT32_MAX})
    EXPECT_EQ(qfx_result_text(code), generic) << code;
}

} // namespace

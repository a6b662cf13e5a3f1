// The converter library's entry points given arguments that do not fit
// together: each is refused with the usage status and a message, nothing is
// read through a null pointer or past the rows the caller described, and the
// outputs are cleared.
#include <qffaxu/qfaxconv.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// One bad call of the table. The name goes into the failure trace, and run takes the place for the
// result, so that the same call can be made with a result record and without one.
struct Call {
  const char *name;
  std::function<int32_t(qfc_result **)> run;
};

// Makes the call twice, first with a place for the result and then with null. The ASSERT leaves
// only this helper, so a call that gives no record fails its own case and the table's loop goes on
// to the next. The record belongs to the caller and is freed here.
void ExpectUsage(const Call &c) {
  SCOPED_TRACE(c.name);
  qfc_result *r = nullptr;
  EXPECT_EQ(c.run(&r), QFC_USAGE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(qfc_result_status(r), QFC_USAGE);
  EXPECT_STRNE(qfc_result_error(r), "");
  qfc_result_free(r);
  // Without a result record the status is the same.
  EXPECT_EQ(c.run(nullptr), QFC_USAGE);
}

} // namespace

TEST(QfcArguments, EveryBadCombinationIsAUsageError) {
  qfc_options options;
  qfc_options_init(&options);
  // A copy of good options whose only flaw is the size, so the refusal cannot come from another
  // field.
  qfc_options sizeless = options;
  sizeless.size = 0;
  // The batch cases with bad sources use this record: with a folder given, the sources are all
  // that is wrong. The case without a folder uses the plain options.
  qfc_options withDir = options;
  withDir.out_dir = "out";
  const char *sources[] = {"in.pbm"};
  const char *unnamed[] = {"in.pbm", nullptr};
  // A row of 32 pixels takes 32 / 8 = 4 bytes, and 3 rows make the 12 bytes here. Stride 4 is
  // therefore the smallest that fits, and stride 3 is one byte short.
  std::vector<uint8_t> image(4 * 3, 0);
  const uint8_t *bits = image.data();
  // Address 1 is a marker that is never read through. It is not null, so the checks after the loop
  // can tell a cleared output from one left alone; the 7 in size serves the same end.
  uint8_t *coded = reinterpret_cast<uint8_t *>(1);
  size_t size = 7;
  int32_t height = 3;
  uint8_t *decoded = reinterpret_cast<uint8_t *>(1);
  qfc_pages *pages = reinterpret_cast<qfc_pages *>(1);
  qfc_page page{};
  qfc_probe probe{};
  const uint8_t stream[] = {0x00, 0x10};
  // The lambdas capture by reference and run only in the loop below, so the cases share coded,
  // size, height, decoded and pages in table order. The next-page call reports failure as -1 and
  // not as a status, so its lambda turns -1 into QFC_USAGE to fit the table.
  const Call calls[] = {
      // Options: a record without its size, files missing.
      {"convert, a record without its size",
       [&](qfc_result **r) { return qfc_convert("in.pbm", "out.tif", &sizeless, nullptr, r); }},
      {"convert, no source",
       [&](qfc_result **r) { return qfc_convert(nullptr, "out.tif", &options, nullptr, r); }},
      {"convert, no destination",
       [&](qfc_result **r) { return qfc_convert("in.pbm", nullptr, &options, nullptr, r); }},
      {"pages, a record without its size",
       [&](qfc_result **r) { return qfc_pages_open("in.pbm", &sizeless, &pages, r); }},
      {"pages, no place for the reader",
       [&](qfc_result **r) { return qfc_pages_open("in.pbm", &options, nullptr, r); }},
      {"pages, no path",
       [&](qfc_result **r) { return qfc_pages_open(nullptr, &options, &pages, r); }},
      {"set, no record",
       [&](qfc_result **r) { return qfc_options_set(nullptr, "strict", nullptr, r); }},
      {"set, no name", [&](qfc_result **r) { return qfc_options_set(&options, nullptr, "1", r); }},
      {"check, no record", [&](qfc_result **r) { return qfc_options_check(nullptr, r); }},
      {"check, a record without its size",
       [&](qfc_result **r) { return qfc_options_check(&sizeless, r); }},
      // Batches and descriptions: inputs missing, no output folder.
      {"batch, no sources",
       [&](qfc_result **r) { return qfc_batch(nullptr, 1, &withDir, nullptr, r); }},
      {"batch, none of them",
       [&](qfc_result **r) { return qfc_batch(sources, 0, &withDir, nullptr, r); }},
      {"batch, a source without a name",
       [&](qfc_result **r) { return qfc_batch(unnamed, 2, &withDir, nullptr, r); }},
      {"batch, no output folder",
       [&](qfc_result **r) { return qfc_batch(sources, 1, &options, nullptr, r); }},
      {"describe, no path",
       [&](qfc_result **r) { return qfc_describe(nullptr, &options, nullptr, r); }},
      // Encoding: null pointers, widths, and strides times rows that overflow.
      {"encode, no rows",
       [&](qfc_result **r) { return qfc_encode(nullptr, 4, 32, 3, "g4", 0, &coded, &size, r); }},
      {"encode, no place for the data",
       [&](qfc_result **r) { return qfc_encode(bits, 4, 32, 3, "g4", 0, nullptr, &size, r); }},
      {"encode, no place for the size",
       [&](qfc_result **r) { return qfc_encode(bits, 4, 32, 3, "g4", 0, &coded, nullptr, r); }},
      {"encode, stride shorter than a row",
       [&](qfc_result **r) { return qfc_encode(bits, 3, 32, 3, "g4", 0, &coded, &size, r); }},
      {"encode, stride of SIZE_MAX",
       [&](qfc_result **r) {
         // Three rows of this stride wrap round to SIZE_MAX - 2, so a plain product would look
         // like a valid size.
         return qfc_encode(bits, SIZE_MAX, 32, 3, "g4", 0, &coded, &size, r);
       }},
      {"encode, stride times rows past the end of memory",
       [&](qfc_result **r) {
         // Here two strides still fit, at SIZE_MAX - 1, but the third row's 4 bytes run past the
         // end.
         return qfc_encode(bits, SIZE_MAX / 2, 32, 3, "g4", 0, &coded, &size, r);
       }},
      {"encode, rows past the end of memory",
       [&](qfc_result **r) {
         // The 4 x 3 = 12 bytes fit in a size, but counted from 8 below the top address they wrap
         // round to address 3.
         return qfc_encode(reinterpret_cast<const void *>(UINTPTR_MAX - 8), 4, 32, 3, "g4", 0,
                           &coded, &size, r);
       }},
      {"encode, width 0",
       [&](qfc_result **r) { return qfc_encode(bits, 4, 0, 3, "g4", 0, &coded, &size, r); }},
      {"encode, negative height",
       [&](qfc_result **r) { return qfc_encode(bits, 4, 32, -1, "g4", 0, &coded, &size, r); }},
      {"encode, width past the limit",
       [&](qfc_result **r) {
         // The image has 12 bytes only, so the refusal has to come before a row is read.
         return qfc_encode(bits, 1 << 20, 1 << 30, 1, "g4", 0, &coded, &size, r);
       }},
      {"encode, unknown coding",
       [&](qfc_result **r) { return qfc_encode(bits, 4, 32, 3, "g5", 0, &coded, &size, r); }},
      {"encode, null coding",
       [&](qfc_result **r) { return qfc_encode(bits, 4, 32, 3, nullptr, 0, &coded, &size, r); }},
      // Decoding: data null with a size, null outputs, widths and heights.
      {"decode, data null with a size",
       [&](qfc_result **r) { return qfc_decode(nullptr, 10, "g3", 32, &height, 0, &decoded, r); }},
      {"decode, no height",
       [&](qfc_result **r) {
         return qfc_decode(stream, sizeof stream, "g3", 32, nullptr, 0, &decoded, r);
       }},
      {"decode, no place for the rows",
       [&](qfc_result **r) {
         return qfc_decode(stream, sizeof stream, "g3", 32, &height, 0, nullptr, r);
       }},
      {"decode, width 0",
       [&](qfc_result **r) {
         // The height goes in by address and is shared with the other cases, so it is set again
         // here to leave the width as the only bad argument.
         height = 3;
         return qfc_decode(stream, sizeof stream, "g3", 0, &height, 0, &decoded, r);
       }},
      {"decode, negative height",
       [&](qfc_result **r) {
         // Set inside the lambda, since the table is built before a case runs and each case runs
         // twice.
         height = -1;
         return qfc_decode(stream, sizeof stream, "g3", 32, &height, 0, &decoded, r);
       }},
      // Pages and the probe.
      {"next page, no reader",
       [&](qfc_result **r) { return qfc_pages_next(nullptr, &page, r) == -1 ? QFC_USAGE : 0; }},
      {"probe, data null with a size",
       [&](qfc_result **r) { return qfc_probe_data(nullptr, 5, &probe, r); }},
      {"probe, no place for the finding",
       [&](qfc_result **r) { return qfc_probe_data(stream, sizeof stream, nullptr, r); }},
  };
  for (const Call &c : calls)
    ExpectUsage(c);
  // The outputs were cleared, not left as the caller's stale values.
  EXPECT_EQ(coded, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(decoded, nullptr);
  EXPECT_EQ(pages, nullptr);
  // And a good call still works after them.
  qfc_result *r = nullptr;
  // Stops the test on failure, because the lines below use the buffer and the record. The buffer
  // comes from the library and goes back through qfc_free.
  ASSERT_EQ(qfc_encode(bits, 4, 32, 3, "g4", 0, &coded, &size, &r), QFC_CLEAN);
  EXPECT_GT(size, 0u);
  qfc_free(coded);
  qfc_result_free(r);
  EXPECT_EQ(qfc_result_message(nullptr, 0), nullptr);
}

// The converter library's options record, its option table and its
// messages: records of options give the results and messages expected, a
// record from an older, shorter build keeps the defaults past its size, the
// manual lists the table's options, and the messages come as records whose
// fields say what the text says.
#include <qffaxu/qfaxconv.h>
#include <qffaxu/qffaxu_types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own the record. The library hands records out through a raw pointer, so the
// tests receive one in raw and pass it on to a Result at once; a failed ASSERT then still frees
// it.
struct ResultFree {
  void operator()(qfc_result *r) const { qfc_result_free(r); }
};
using Result = std::unique_ptr<qfc_result, ResultFree>;

// Gives a test an empty folder of its own. The process number keeps test programs running side by
// side apart, and the removal clears what an earlier process of the same number left. A second
// call with the same name wipes the files of the first.
fs::path Scratch(const char *name) {
  const fs::path dir =
      fs::temp_directory_path() / ("qfc-options-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A PBM page of 64 x 16 pixels with a few black runs.
void WritePbm(const fs::path &path) {
  // A row is 64 / 8 = 8 bytes, and 0xF0 is four black pixels and four white. Row 0 has them at
  // bytes 0, 3 and 6, row 1 at bytes 2 and 5, so the runs shift from row to row. PBM has no field
  // for a resolution, which is why the defaults lead to a note about the dpi.
  std::ofstream out(path, std::ios::binary);
  out << "P4\n64 16\n";
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      out.put(char((x + y) % 3 == 0 ? 0xF0 : 0x00));
}

uint64_t FileSize(const fs::path &path) { return uint64_t(fs::file_size(path)); }

// The option and the text are compared only when a severity is given. A null option then means
// that the message must name none.
struct Expected {
  int32_t status;
  int32_t severity = -1; // of the last message; -1: no message expected
  const char *option = nullptr;
  const char *text = nullptr; // a part of the last message's text
};

// Each case starts from a freshly initialised record, changes a few fields and converts the same
// page. The status must be the same from the call and from the record, and a file must exist after
// the clean cases alone.
TEST(QfcOptions, RecordsGiveTheirResults) {
  const fs::path dir = Scratch("records");
  WritePbm(dir / "in.pbm");
  // The output names differ from case to case, so a file left by one cannot pass for that of
  // another. Their extensions also choose the output kind where the case sets none.
  struct Case {
    const char *name;
    const char *output;
    std::function<void(qfc_options &)> set;
    Expected expected;
  };
  const Case cases[] = {
      {"defaults", "a.tif", [](qfc_options &) {}, {QFC_CLEAN, QFC_NOTE, "dpi", "dpi assumed"}},
      {"the kind given", "b.bin", [](qfc_options &o) { o.to = QFC_TO_PDF; }, {QFC_CLEAN}},
      {"tiles",
       "c.tif",
       [](qfc_options &o) {
         // Both resolutions are given; left at 0 they bring the dpi note of the first case.
         o.tile_width = o.tile_height = 32;
         o.x_dpi = o.y_dpi = 300;
       },
       {QFC_CLEAN}},
      {"threshold past its range",
       "d.tif",
       [](qfc_options &o) { o.threshold = 101; },
       {QFC_USAGE, QFC_USAGE_ERROR, "threshold",
        "the threshold is a whole number from 0 to 100, not '101'"}},
      {"an unknown coding",
       "e.tif",
       [](qfc_options &o) { o.compression = 99; },
       {QFC_USAGE, QFC_USAGE_ERROR, "compression", "not '99'"}},
      {"tiles not of 16",
       "f.tif",
       [](qfc_options &o) {
         // 100 leaves 4 when divided by 16 and the height of 16 fits, so the width alone causes
         // the refusal.
         o.tile_width = 100;
         o.tile_height = 16;
       },
       {QFC_USAGE, QFC_USAGE_ERROR, "tile", "multiples of 16"}},
      {"tiles for PBM",
       "g.pbm",
       [](qfc_options &o) { o.tile_width = o.tile_height = 64; },
       {QFC_USAGE, QFC_USAGE_ERROR, "tile", "g.pbm: tiles go with TIFF output only"}},
      {"tiles and strips",
       "h.tif",
       [](qfc_options &o) {
         // The tile size is valid and the output is TIFF, which leaves the strips as the only
         // conflict.
         o.tile_width = o.tile_height = 64;
         o.rows_per_strip = 8;
       },
       {QFC_USAGE, QFC_USAGE_ERROR, "rows-per-strip", "do not go together"}},
      {"strict without the check",
       "i.pdf",
       [](qfc_options &o) { o.strict = o.no_check = 1; },
       {QFC_USAGE, QFC_USAGE_ERROR, "no-check", "give one of them"}},
      {"an output folder",
       "j.tif",
       [](qfc_options &o) { o.out_dir = "out"; },
       {QFC_USAGE, QFC_USAGE_ERROR, "out-dir", "goes with a batch"}},
      {"wrong pages",
       "k.tif",
       [](qfc_options &o) { o.pages = "2-x"; },
       {QFC_USAGE, QFC_USAGE_ERROR, "pages", "not '2-x'"}},
      {"pages the input lacks",
       "l.tif",
       [](qfc_options &o) { o.pages = "2-3"; },
       {QFC_FAILED, QFC_ERROR, nullptr, "none of those asked for"}},
      {"half a resolution",
       "m.tif",
       [](qfc_options &o) { o.x_dpi = 200; },
       {QFC_USAGE, QFC_USAGE_ERROR, "dpi", "not '200,0'"}},
      {"no kind for the extension",
       "n.xyz",
       [](qfc_options &) {},
       {QFC_USAGE, QFC_USAGE_ERROR, "to", "cannot tell the output kind from the extension"}},
      // A caller built with a shorter record: what lies past its size is not read.
      {"an older, shorter record",
       "o.tif",
       [](qfc_options &o) {
         // The size stops just before format, so the fields set below must have no effect. Strict
         // with no_check, and an output folder, are each refused in cases above; the clean result
         // here shows that they were not read.
         o.size = offsetof(qfc_options, format);
         o.format = 1234;
         o.strict = o.no_check = 1;
         o.out_dir = "out";
       },
       {QFC_CLEAN}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qfc_options o;
    qfc_options_init(&o);
    c.set(o);
    const fs::path out = dir / c.output;
    qfc_result *raw = nullptr;
    const int32_t status = qfc_convert((dir / "in.pbm").c_str(), out.c_str(), &o, nullptr, &raw);
    // Taken over before the first ASSERT, which may leave the test early.
    Result r(raw);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(status, c.expected.status);
    EXPECT_EQ(qfc_result_status(r.get()), c.expected.status) << qfc_result_error(r.get());
    const size_t n = qfc_result_message_count(r.get());
    // A clean result may carry notes, so its count is left open. A case that fails with no message
    // expected must have none.
    if (c.expected.severity < 0) {
      EXPECT_EQ(n, c.expected.status == QFC_CLEAN ? n : 0u);
    } else {
      ASSERT_GT(n, 0u);
      // Notes may come first; the message that decides the outcome is the last.
      const qfc_message *m = qfc_result_message(r.get(), n - 1);
      EXPECT_EQ(m->severity, c.expected.severity);
      EXPECT_STREQ(m->option ? m->option : "(none)",
                   c.expected.option ? c.expected.option : "(none)");
      EXPECT_NE(std::string(m->text).find(c.expected.text), std::string::npos) << m->text;
      // The text must not use the command line's spelling with two hyphens, as a caller of the
      // library has no command line. The option field carries the bare name instead.
      EXPECT_EQ(std::string(m->text).find("--"), std::string::npos) << m->text;
    }
    if (c.expected.status == QFC_CLEAN) {
      // The bytes counted are those of the file written.
      EXPECT_EQ(qfc_result_pages(r.get()), 1);
      EXPECT_EQ(qfc_result_bytes_out(r.get()), FileSize(out));
      EXPECT_EQ(qfc_result_bytes_in(r.get()), FileSize(dir / "in.pbm"));
    } else {
      // A refused or failed conversion leaves no file behind. Taking message n - 1 needs n above
      // 0, which holds because each case that is not clean expects a message and so passed the
      // ASSERT_GT above.
      EXPECT_FALSE(fs::exists(out));
      EXPECT_STREQ(qfc_result_error(r.get()), qfc_result_message(r.get(), n - 1)->text);
    }
  }
  // The kind given outranks the extension.
  std::ifstream pdf(dir / "b.bin", std::ios::binary);
  // Filled with zeros, so a file shorter than five bytes fails the comparison. The file is the one
  // the second case wrote in the loop.
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

// Sets one option from text on a fresh record, then looks at the fields themselves. The check runs
// after a refusal too: a value that is turned down must leave the field at its default.
TEST(QfcOptions, SetByNameFromText) {
  struct Case {
    const char *name, *value;
    int32_t status;
    std::function<bool(const qfc_options &)> holds;
  };
  // One number for tile sets both sides. A switch takes no value and becomes 1, while threshold
  // needs one. The offset may be up to 4294967295, and one more is refused with the field still 0.
  // Short names such as c are not accepted here, and batch is refused as well.
  const Case cases[] = {
      {"tile", "256x128", QFC_CLEAN,
       [](const qfc_options &o) { return o.tile_width == 256 && o.tile_height == 128; }},
      {"tile", "64", QFC_CLEAN,
       [](const qfc_options &o) { return o.tile_width == 64 && o.tile_height == 64; }},
      {"dpi", "204,98", QFC_CLEAN,
       [](const qfc_options &o) { return o.x_dpi == 204 && o.y_dpi == 98; }},
      {"to", "tif", QFC_CLEAN, [](const qfc_options &o) { return o.to == QFC_TO_TIFF; }},
      {"compression", "g3-2d", QFC_CLEAN,
       [](const qfc_options &o) { return o.compression == QFC_CODING_G3_2D; }},
      {"format", "g3-2d-once", QFC_CLEAN,
       [](const qfc_options &o) { return o.format == QFC_CODING_G3_2D_ONCE; }},
      {"format", "67", QFC_CLEAN, [](const qfc_options &o) { return o.format == 67; }},
      {"strict", nullptr, QFC_CLEAN, [](const qfc_options &o) { return o.strict == 1; }},
      {"offset", "4294967295", QFC_CLEAN,
       [](const qfc_options &o) { return o.offset == 4294967295ll; }},
      {"offset", "4294967296", QFC_USAGE, [](const qfc_options &o) { return o.offset == 0; }},
      {"page", "3", QFC_CLEAN,
       [](const qfc_options &o) { return o.page == 3 && o.pages == nullptr; }},
      {"pages", "2-5,7", QFC_CLEAN,
       [](const qfc_options &o) { return o.page == 0 && std::strcmp(o.pages, "2-5,7") == 0; }},
      {"threshold", "", QFC_USAGE, [](const qfc_options &o) { return o.threshold == 50; }},
      {"threshold", nullptr, QFC_USAGE, [](const qfc_options &o) { return o.threshold == 50; }},
      {"strict", "yes", QFC_USAGE, [](const qfc_options &o) { return o.strict == 0; }},
      {"jobs", "0", QFC_USAGE, [](const qfc_options &o) { return o.jobs == 0; }},
      {"bogus", "1", QFC_USAGE, [](const qfc_options &) { return true; }},
      {"c", "g4", QFC_USAGE, [](const qfc_options &o) { return o.compression == 0; }},
      {"batch", nullptr, QFC_USAGE, [](const qfc_options &) { return true; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.value ? c.value : "(null)"));
    qfc_options o;
    qfc_options_init(&o);
    // Gives the page case something to clear: setting a single page must drop the list of pages,
    // or the record would hold both.
    if (std::strcmp(c.name, "page") == 0)
      o.pages = "1-2";
    qfc_result *raw = nullptr;
    EXPECT_EQ(qfc_options_set(&o, c.name, c.value, &raw), c.status);
    Result r(raw);
    EXPECT_TRUE(c.holds(o));
    // A refusal brings exactly one message, so a second complaint about the same value fails the
    // test.
    if (c.status == QFC_USAGE) {
      ASSERT_EQ(qfc_result_message_count(r.get()), 1u);
      EXPECT_EQ(qfc_result_message(r.get(), 0)->severity, QFC_USAGE_ERROR);
      EXPECT_EQ(std::string(qfc_result_error(r.get())).find("--"), std::string::npos);
    }
  }
}

// The manual's option list names each option of the table, with its short
// name, and no other.
TEST(QfcOptions, TheManualListsTheTablesOptions) {
  std::ifstream in(std::string(QFX_SOURCE_DIR) + "/tools/qfax/qfax.1");
  // Without the file the list would be empty and the comparison at the end would blame the
  // options, so the test stops here.
  ASSERT_TRUE(in) << "the manual";
  std::string line, previous;
  bool inOptions = false;
  std::set<std::string> listed;
  // Options are written \-x and \-\-name (the hyphens escaped, as roff
  // wants them); a name's own hyphens are escaped too.
  auto names = [&listed](const std::string &text) {
    // Two characters, a backslash and a hyphen, as they stand in the manual's source.
    const std::string dash = "\\-";
    // Each round goes on from where the last name ended, so the hyphens inside a name are not
    // taken for the start of another. The text "\-x, \-\-no\-check" gives "-x" and then
    // "no-check".
    for (size_t at = text.find(dash); at != std::string::npos; at = text.find(dash, at)) {
      at += dash.size();
      std::string name = "-"; // a short name keeps its hyphen, a long name none
      // A second escaped hyphen right after the first marks a long name, which is kept without
      // hyphens in front, as the table has it.
      if (text.compare(at, dash.size(), dash) == 0) {
        name.clear();
        at += dash.size();
      }
      // An escaped hyphen at the end of the line or before anything but a small letter starts no
      // option. The search then goes on behind it.
      if (at >= text.size() || text[at] < 'a' || text[at] > 'z')
        continue;
      while (at < text.size()) {
        if (text[at] >= 'a' && text[at] <= 'z') {
          // An escaped hyphen belongs to the name only if a small letter follows; otherwise the
          // name ends before it. The length is tested first, so that the look ahead stays inside
          // the text.
          name += text[at++];
        } else if (text.compare(at, dash.size(), dash) == 0 && at + dash.size() < text.size() &&
                   text[at + dash.size()] >= 'a' && text[at + dash.size()] <= 'z') {
          name += '-';
          at += dash.size();
        } else {
          break;
        }
      }
      // A set, so an option mentioned twice counts once.
      listed.insert(name);
    }
  };
  while (std::getline(in, line)) {
    // Each section heading decides afresh, so the options end at the next .SH line.
    if (line.rfind(".SH", 0) == 0)
      inOptions = line == ".SH OPTIONS";
    // In a man page the line after .TP is the tag, here the option's own names. The other lines
    // are passed over, so an option mentioned in running text does not count as listed.
    if (inOptions && previous == ".TP")
      names(line);
    previous = line;
  }
  std::set<std::string> table;
  for (size_t i = 0; i < qfc_option_count(); ++i) {
    const qfc_option_info *o = qfc_option_at(i);
    table.insert(o->name);
    // The short name is optional and gets its hyphen here, to match the form the manual's names
    // were collected in.
    if (o->short_name)
      table.insert(std::string("-") + o->short_name);
    EXPECT_NE(std::string(o->help), "") << o->name;
    EXPECT_NE(std::string(o->noun), "") << o->name;
  }
  // The index one past the last option gives null, not a stale entry.
  EXPECT_EQ(qfc_option_at(qfc_option_count()), nullptr);
  // Equal sets catch both an option the manual lacks and one it lists that the table does not
  // have.
  EXPECT_EQ(listed, table);
}

// The rows a damage sentence names first: "... in rows 12-39 ..." or "... in row 7 ...".
std::pair<int32_t, int32_t> NamedRows(const std::string &text) {
  // Tries the plural first. On a match the position moves past its 8 characters to the first
  // digit; otherwise it is that of the singular form, or npos. The result -2 for both rows means
  // that none were found, and it differs from the -1 that a message without rows carries.
  size_t at = text.find("in rows ");
  at = at != std::string::npos ? at + 8 : text.find("in row ");
  if (at == std::string::npos)
    return {-2, -2};
  // True only for the singular form, since after the plural the position already stands at the
  // number.
  if (text.compare(at, 7, "in row ") == 0)
    at += 7;
  char *end = nullptr;
  // If no digit was read, end stays at the start and the text counts as naming no rows.
  const long first = std::strtol(text.c_str() + at, &end, 10);
  if (end == text.c_str() + at)
    return {-2, -2};
  // For "12-39" the first number stops at the hyphen and the second gives 39. For "7 " there is no
  // hyphen, so both ends are 7.
  const long last = *end == '-' ? std::strtol(end + 1, nullptr, 10) : first;
  return {int32_t(first), int32_t(last)};
}

// The messages of damaged streams, field by field: one damage record per
// stretch of damaged rows, the first with the sentence, then the page's
// summary.
TEST(QfcMessages, DamageAndItsSummaryAreRecords) {
  const fs::path dir = Scratch("messages");
  constexpr int32_t kWidth = 64, kHeight = 40;
  std::vector<uint8_t> rows(size_t(kWidth / 8) * kHeight, 0);
  // Each row has one byte with four black pixels, one byte further right than in the row above and
  // back at the left after 8 rows. No row therefore equals its neighbour.
  for (int32_t y = 0; y < kHeight; ++y)
    rows[size_t(y) * 8 + size_t(y % 8)] = 0x3C;
  // Copies the coded data into a vector and gives the library's buffer back at once, so the cases
  // below can damage their copies freely. It uses EXPECT because ASSERT does not work in a
  // function that returns a value.
  auto coded = [&](const char *coding) {
    uint8_t *data = nullptr;
    size_t size = 0;
    qfc_result *raw = nullptr;
    EXPECT_EQ(qfc_encode(rows.data(), 8, kWidth, kHeight, coding, 0, &data, &size, &raw),
              QFC_CLEAN);
    qfc_result_free(raw);
    std::vector<uint8_t> out(data, data + size);
    qfc_free(data);
    return out;
  };
  struct Case {
    const char *name, *file;
    int32_t format;
    std::vector<uint8_t> data;
    size_t stretches; // damage records
    const char *sentence;
  };
  std::vector<uint8_t> cut = coded("g4");
  // G4 codes each row against the one above and has no marks to resume at, so a cut loses all rows
  // from there to the end: one stretch.
  cut.resize(cut.size() / 2); // the second half of the data lost
  std::vector<uint8_t> twice = coded("g3");
  // G3 has an end-of-line code between rows, so a decoder can find its place again after a break.
  // With 400 bytes, for example, bytes 100, 101, 300 and 301 would be overwritten, which makes two
  // stretches.
  for (size_t at : {twice.size() / 4, 3 * twice.size() / 4})
    twice[at] = twice[at + 1] = 0xFF; // two places broken, rows between them whole
  const Case cases[] = {
      {"cut short", "cut.g4", QFC_CODING_G4, cut, 1, "damaged coded data in rows "},
      {"two places", "two.g3", QFC_CODING_G3, twice, 2, " and 1 more place"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir / c.file;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is converted.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(c.data.data()), std::streamsize(c.data.size()));
    qfc_options o;
    qfc_options_init(&o);
    // Bare coded data has no header to tell its size, so the record supplies it. The resolution is
    // given to keep the dpi note out, as the messages are counted exactly below.
    o.format = c.format;
    o.width = kWidth;
    o.height = kHeight;
    o.x_dpi = o.y_dpi = 200;
    const fs::path out = dir / (std::string(c.file) + ".tif");
    qfc_result *raw = nullptr;
    ASSERT_EQ(qfc_convert(in.c_str(), out.c_str(), &o, nullptr, &raw), QFC_INCOMPLETE);
    Result r(raw);
    // The damage records come first, then one summary for the file.
    ASSERT_EQ(qfc_result_message_count(r.get()), c.stretches + 1);
    int32_t after = -1; // the stretches come in order, apart
    for (size_t i = 0; i < c.stretches; ++i) {
      SCOPED_TRACE(i);
      const qfc_message *damage = qfc_result_message(r.get(), i);
      EXPECT_EQ(damage->severity, QFC_DAMAGE);
      EXPECT_EQ(damage->code, QFX_WARN_DAMAGED);
      EXPECT_EQ(damage->page, 1);
      EXPECT_EQ(damage->option, nullptr);
      // After a stretch of rows 10-12, after is 13 and the next must start at 14 or later, so at
      // least one whole row lies between two stretches. The start value of -1 lets the first begin
      // at row 0.
      EXPECT_GT(damage->first_row, after);
      EXPECT_LE(damage->first_row, damage->last_row);
      // Rows count from 0, so the last possible row is 39.
      EXPECT_LT(damage->last_row, kHeight);
      after = damage->last_row + 1;
      const std::string text = damage->text;
      // One sentence covers all the stretches, and it stands in the first record. The later ones
      // have an empty text, not a null one, and serve through their fields.
      if (i == 0) {
        EXPECT_EQ(text.rfind(in.string() + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.sentence), std::string::npos) << text;
        EXPECT_EQ(NamedRows(text), std::make_pair(damage->first_row, damage->last_row)) << text;
      } else {
        EXPECT_EQ(text, "");
      }
    }
    if (c.format == QFC_CODING_G4) { // the rows from the cut on are lost
      EXPECT_EQ(qfc_result_message(r.get(), 0)->last_row, kHeight - 1);
    }
    const qfc_message *summary = qfc_result_message(r.get(), c.stretches);
    EXPECT_EQ(summary->severity, QFC_SUMMARY);
    // The summary belongs to the output as a whole: code and page are 0 and both rows are -1,
    // though its text names the page.
    EXPECT_EQ(summary->code, 0);
    EXPECT_EQ(summary->page, 0);
    EXPECT_EQ(summary->first_row, -1);
    EXPECT_EQ(summary->last_row, -1);
    EXPECT_EQ(std::string(summary->text), out.string() + ": page 1 with damaged coded data");
    // Counts damaged pages and not stretches, so it is 1 in the case with two places as well.
    EXPECT_EQ(qfc_result_damaged(r.get()), 1);
    EXPECT_EQ(qfc_result_bytes_out(r.get()), FileSize(out));
    // An incomplete result still wrote its file and holds no error, so the error text is empty.
    EXPECT_STREQ(qfc_result_error(r.get()), "");
  }

  qfc_options o;
  qfc_options_init(&o);
  o.format = QFC_CODING_G4;
  o.width = kWidth;
  o.height = kHeight;
  o.x_dpi = o.y_dpi = 200;
  qfc_result *raw = nullptr;
  Result r;
  // Under strict the damage stops the conversion: the error names the option.
  o.strict = 1;
  // Uses the cut file that the first case of the loop wrote.
  ASSERT_EQ(qfc_convert((dir / "cut.g4").c_str(), (dir / "strict.tif").c_str(), &o, nullptr, &raw),
            QFC_FAILED);
  r.reset(raw);
  const size_t n = qfc_result_message_count(r.get());
  // The damage record and the error that stops the work; no summary follows.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(qfc_result_message(r.get(), 0)->severity, QFC_DAMAGE);
  const qfc_message *stop = qfc_result_message(r.get(), 1);
  EXPECT_EQ(stop->severity, QFC_ERROR);
  EXPECT_STREQ(stop->option, "strict");
  EXPECT_STREQ(stop->text, "stopped because of the damage above");
  EXPECT_STREQ(qfc_result_error(r.get()), stop->text);
  EXPECT_EQ(qfc_result_bytes_out(r.get()), 0u);
  EXPECT_FALSE(fs::exists(dir / "strict.tif"));
}

TEST(QfcShared, OutputNamesAndUnfinishedFiles) {
  struct Case {
    const char *source;
    int32_t to, compression;
    const char *name;
  };
  // The folder is dropped and only the last extension replaced, so "x.tar.pbm" becomes
  // "x.tar.tif". Raw output takes its extension from the coding, with g4 when none is set. A path
  // without a file name and an unknown kind both give an empty name and length 0.
  const Case cases[] = {
      {"a/x.tif", QFC_TO_AUTO, 0, "x.pdf"},
      {"x.tar.pbm", QFC_TO_TIFF, 0, "x.tar.tif"},
      {"x", QFC_TO_PBM_PLAIN, 0, "x.pbm"},
      {"x.pbm", QFC_TO_RAW, 0, "x.g4"},
      {"x.pbm", QFC_TO_RAW, QFC_CODING_MH, "x.mh"},
      {"x.pbm", QFC_TO_RAW, QFC_CODING_G3_2D, "x.g3"},
      {"x.pbm", QFC_TO_FAX, 0, "x.fax"},
      {"x.pbm", QFC_TO_PNG, 0, "x.png"},
      {"folder/", QFC_TO_PDF, 0, ""},
      {"x.pbm", 42, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    char name[64];
    EXPECT_EQ(qfc_output_name(c.source, c.to, c.compression, name, sizeof name),
              std::strlen(c.name));
    EXPECT_STREQ(name, c.name);
  }
  // A name too long for the room is cut, and its whole length returned.
  char small[4];
  // "page.pdf" has 8 characters. Room for 4 keeps "pag" and the closing zero, and the 8 tells the
  // caller how much room to provide.
  EXPECT_EQ(qfc_output_name("page.tif", QFC_TO_PDF, 0, small, sizeof small), 8u);
  EXPECT_STREQ(small, "pag");

  // Only the temporary files of the output named go.
  const fs::path dir = Scratch("unfinished");
  // A temporary name is a dot, the output's name, ".qfax-" and six more characters. "short" has
  // only five and stays, as do the file of another output and the finished output itself.
  for (const char *f : {".out.pdf.qfax-Ab12Cd", ".out.pdf.qfax-Zz99Yy", ".out.pdf.qfax-short",
                        ".other.pdf.qfax-Ab12Cd", "out.pdf"})
    std::ofstream(dir / f) << "x";
  EXPECT_EQ(qfc_remove_unfinished((dir / "out.pdf").c_str()), 2);
  std::set<std::string> left;
  for (const auto &e : fs::directory_iterator(dir))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{".out.pdf.qfax-short", ".other.pdf.qfax-Ab12Cd", "out.pdf"}));
  EXPECT_EQ(qfc_remove_unfinished(nullptr), 0);
}

} // namespace

namespace {

// What the callbacks were told.
struct Told {
  // Everything is copied, so that the tests can compare it after the call without relying on the
  // library's pointers to last.
  std::vector<std::string> messages; // "severity:text"
  std::vector<qfc_progress> progress;
  struct File {
    size_t index;
    std::string source, output;
    int32_t status;
    int64_t pages;
    std::vector<std::string> messages;
  };
  std::vector<File> files;
  std::string text;

  static void Message(void *self, const qfc_message *m) {
    static_cast<Told *>(self)->messages.push_back(std::to_string(m->severity) + ":" + m->text);
  }
  static void Progress(void *self, const qfc_progress *p) {
    static_cast<Told *>(self)->progress.push_back(*p);
  }
  static void FileDone(void *self, const qfc_batch_file *f) {
    // The messages are left empty here and added from the file's own array; only their texts are
    // kept.
    File file{f->index, f->source, f->output, f->status, f->pages, {}};
    for (size_t i = 0; i < f->message_count; ++i)
      file.messages.push_back(f->messages[i].text);
    static_cast<Told *>(self)->files.push_back(file);
  }
  // Appends, so a description may arrive in one piece or in several.
  static void Text(void *self, const char *text) { static_cast<Told *>(self)->text += text; }
  // The record holds a pointer to this object, so the object must stay in place and alive while a
  // call uses the record. The size covers the whole record; a test shortens it to play an older
  // caller.
  qfc_callbacks callbacks() {
    return qfc_callbacks{sizeof(qfc_callbacks), this, nullptr, Message, Progress, FileDone, Text};
  }
};

// A PBM file of `pages` pages of 64 x 16 pixels.
void WritePbmPages(const fs::path &path, int pages) {
  // Several binary PBM images one after another in a file are its pages. Page 0 has black at bytes
  // 0, 5, 10 and so on, page 1 at 1, 6, 11, so the first five pages differ.
  std::ofstream out(path, std::ios::binary);
  for (int p = 0; p < pages; ++p) {
    out << "P4\n64 16\n";
    for (int i = 0; i < 8 * 16; ++i)
      out.put(char(i % 5 == p % 5 ? 0xF0 : 0x00));
  }
}

} // namespace

// Long work tells its messages as they arise and its progress page by page;
// a caller's older, shorter callbacks record is read only as far as its size.
TEST(QfcCallbacks, ConversionsTellMessagesAndProgress) {
  const fs::path dir = Scratch("callbacks");
  WritePbmPages(dir / "three.pbm", 3);
  Told told;
  qfc_callbacks callbacks = told.callbacks();
  qfc_result *raw = nullptr;
  ASSERT_EQ(qfc_convert((dir / "three.pbm").c_str(), (dir / "three.tif").c_str(), nullptr,
                        &callbacks, &raw),
            QFC_CLEAN);
  Result r(raw);
  // Stops on a difference, as the loop below uses one index for both lists. It then compares them
  // in order, severity and text.
  ASSERT_EQ(told.messages.size(), qfc_result_message_count(r.get()));
  for (size_t i = 0; i < told.messages.size(); ++i)
    EXPECT_EQ(told.messages[i], std::to_string(qfc_result_message(r.get(), i)->severity) + ":" +
                                    qfc_result_message(r.get(), i)->text);
  // One report after each of the three pages and a last one that marks the end. The last adds no
  // page, so its count is still 3.
  ASSERT_EQ(told.progress.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(told.progress[i].pages, int64_t(i + 1));
    EXPECT_EQ(told.progress[i].page_total, 3);
    EXPECT_EQ(told.progress[i].finished, 0);
  }
  EXPECT_EQ(told.progress[3].finished, 1);
  EXPECT_EQ(told.progress[3].pages, qfc_result_pages(r.get()));

  // A record that ends before the progress function: no progress, the
  // messages still told; a usage error found before converting is told too.
  Told older;
  callbacks = older.callbacks();
  // The message function lies before this point and is still called. The progress function is set
  // in the record but lies past the size, so it must not be.
  callbacks.size = offsetof(qfc_callbacks, progress);
  qfc_options o;
  qfc_options_init(&o);
  ASSERT_EQ(
      qfc_convert((dir / "three.pbm").c_str(), (dir / "again.tif").c_str(), &o, &callbacks, &raw),
      QFC_CLEAN);
  r.reset(raw);
  EXPECT_TRUE(older.progress.empty());
  EXPECT_EQ(older.messages.size(), qfc_result_message_count(r.get()));
  // A folder does not go with a single conversion, so the call is refused before it reads a page.
  // The list is emptied first to leave that one message alone in it.
  o.out_dir = "elsewhere";
  older.messages.clear();
  ASSERT_EQ(
      qfc_convert((dir / "three.pbm").c_str(), (dir / "no.tif").c_str(), &o, &callbacks, &raw),
      QFC_USAGE);
  r.reset(raw);
  ASSERT_EQ(older.messages.size(), 1u);
  EXPECT_EQ(older.messages[0], std::to_string(QFC_USAGE_ERROR) + ":" + qfc_result_error(r.get()));
}

// A batch tells each file in the sources' order, in processes of its own or
// here, and counts the failures in a summary; a description comes as text.
TEST(QfcCallbacks, BatchesAndDescriptions) {
  const fs::path dir = Scratch("batch");
  WritePbmPages(dir / "a.pbm", 2);
  WritePbmPages(dir / "c.pbm", 1);
  const std::string a = (dir / "a.pbm").string(), missing = (dir / "b.pbm").string(),
                    c = (dir / "c.pbm").string();
  // b.pbm is never written, and "-" stands for standard input, so the second and the fourth source
  // fail between and after good ones.
  const char *sources[] = {a.c_str(), missing.c_str(), c.c_str(), "-"};
  // The same results are expected with one job and with three. Each run has a folder of its own,
  // which the test does not create, so the batch has to.
  for (int32_t jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    const fs::path out = dir / ("out" + std::to_string(jobs));
    qfc_options o;
    qfc_options_init(&o);
    o.out_dir = out.c_str();
    o.jobs = jobs;
    o.to = QFC_TO_TIFF;
    Told told;
    const qfc_callbacks callbacks = told.callbacks();
    qfc_result *raw = nullptr;
    // Two files succeed, yet the batch as a whole reports the failure; the pages still add up to 2
    // + 0 + 1 + 0 = 3.
    ASSERT_EQ(qfc_batch(sources, 4, &o, &callbacks, &raw), QFC_FAILED);
    Result r(raw);
    EXPECT_EQ(qfc_result_pages(r.get()), 3);
    ASSERT_EQ(told.files.size(), 4u);
    const int32_t statuses[] = {QFC_CLEAN, QFC_FAILED, QFC_CLEAN, QFC_FAILED};
    const int64_t pages[] = {2, 0, 1, 0};
    // The missing source still has its output named, though no such file is written. Standard
    // input gives no name to derive one from, so its output is empty.
    const std::string outputs[] = {(out / "a.tif").string(), (out / "b.tif").string(),
                                   (out / "c.tif").string(), ""};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // With three jobs the files may finish in another order, but they must be told in that of
      // the sources.
      EXPECT_EQ(told.files[i].index, i);
      EXPECT_EQ(told.files[i].source, sources[i]);
      EXPECT_EQ(told.files[i].output, outputs[i]);
      EXPECT_EQ(told.files[i].status, statuses[i]);
      EXPECT_EQ(told.files[i].pages, pages[i]);
      EXPECT_EQ(fs::exists(outputs[i]), statuses[i] == QFC_CLEAN);
    }
    ASSERT_EQ(told.files[1].messages.size(), 1u);
    EXPECT_NE(told.files[1].messages[0].find(missing + ": "), std::string::npos);
    EXPECT_EQ(told.files[3].messages,
              std::vector<std::string>{"a batch does not read standard input"});
    // Messages about a single file come with that file's report. The message function hears only
    // the summary of the batch.
    EXPECT_EQ(told.messages,
              std::vector<std::string>{std::to_string(QFC_SUMMARY) + ":2 of 4 file(s) failed"});
    ASSERT_FALSE(told.progress.empty());
    EXPECT_EQ(told.progress.back().finished, 1);
    // Failed files count as done, so the last report reaches 4 of 4.
    EXPECT_EQ(told.progress.back().files, 4);
    EXPECT_EQ(told.progress.back().file_total, 4);
  }
  // A batch without a folder is a usage error.
  qfc_result *raw = nullptr;
  // Null options mean the defaults, which have no output folder.
  EXPECT_EQ(qfc_batch(sources, 1, nullptr, nullptr, &raw), QFC_USAGE);
  EXPECT_STREQ(qfc_result_message(raw, 0)->option, "out-dir");
  qfc_result_free(raw);

  Told told;
  const qfc_callbacks callbacks = told.callbacks();
  ASSERT_EQ(qfc_describe(a.c_str(), nullptr, &callbacks, &raw), QFC_CLEAN);
  qfc_result_free(raw);
  EXPECT_EQ(told.text, a + ":\n  kind:         PBM image\n  pages:        2\n"
                           "  page 1:       64 x 16 pixels, resolution not recorded\n"
                           "  page 2:       64 x 16 pixels, resolution not recorded\n");
  ASSERT_EQ(qfc_describe(missing.c_str(), nullptr, &callbacks, &raw), QFC_FAILED);
  Result r(raw);
  // Exactly one message for both descriptions together, so the first, clean one must have told
  // none.
  ASSERT_EQ(told.messages.size(), 1u);
  EXPECT_EQ(told.messages[0], std::to_string(QFC_ERROR) + ":" + qfc_result_error(r.get()));
}

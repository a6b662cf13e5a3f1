// What the converter writes and says on everyday jobs, checked with libtiff's,
// netpbm's and ImageMagick's tools: a file per page for one-page kinds and
// name patterns, codings kept from TIFF to TIFF, one resolution rule for every
// input kind, Group 4 streams without a height, messages for files that are
// empty or of another kind, and a pipe closed by its reader.
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace qfaxtest;

namespace {

namespace fs = std::filesystem;

// A set of names lets a case compare the whole folder at once, so an unexpected extra file fails
// just as a missing one does.
std::set<std::string> FilesIn(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The pixels of any file netpbm or libtiff reads, through a PBM.
std::vector<Bitmap> OraclePixels(const TempDir &dir, const fs::path &file) {
  // The extension picks the tool. PBM files, and names with any other extension, go straight to
  // the harness's reader.
  const std::string ext = file.extension().string();
  const auto pbm = dir / "oracle.pbm";
  std::string command;
  if (ext == ".png")
    command = "pngtopnm " + Quote(file) + " > " + Quote(pbm);
  else if (ext == ".tif")
    command = "tiffcp -c none " + Quote(file) + " " + Quote(dir / "oracle.tif") + " && tifftopnm " +
              Quote(dir / "oracle.tif") + " > " + Quote(pbm);
  else if (ext == ".g3")
    command = "g3topbm " + Quote(file) + " > " + Quote(pbm);
  else
    return ReadPbmFile(file);
  // The redirection is added to the end of the command, so for a TIFF it silences only tifftopnm;
  // what tiffcp prints still reaches r.output.
  const RunResult r = Shell(command + " 2>/dev/null");
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return ReadPbmFile(pbm);
}

// The search resumes one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa".
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

} // namespace

// Each case runs one conversion into an empty folder, then checks the names of the files and,
// through other programs, which page each one holds.
TEST(QfaxPageFiles, OnePageKindsAndNamePatternsWriteAFilePerPage) {
  if (!RequireTool("pngtopnm") || !RequireTool("tifftopnm") || !RequireTool("g3topbm"))
    return;
  TempDir dir("page_files");
  std::vector<Bitmap> three, twelve;
  // The first 3 pages go to three and the other 9 to twelve, which then gets the 3 as its pages 10
  // to 12. Heights run from 100 to 111 rows without repeats, so a file holding the wrong page
  // cannot match.
  for (int i = 0; i < 12; ++i)
    (i < 3 ? three : twelve).push_back(NoisePage(1728, 100 + i, uint32_t(40 + i)));
  for (int i = 0; i < 3; ++i)
    twelve.push_back(three[size_t(i)]);
  WritePbmFile(dir / "three.pbm", three);
  WritePbmFile(dir / "twelve.pbm", twelve);
  struct Case {
    const char *input, *output;
    std::vector<std::string> args;
    std::vector<std::pair<const char *, int>> files; // name, page of the input (from 1)
  };
  const Case cases[] = {
      {"three.pbm", "out.png", {}, {{"out-1.png", 1}, {"out-2.png", 2}, {"out-3.png", 3}}},
      {"twelve.pbm", "s.g3", {}, {{"s-01.g3", 1}, {"s-09.g3", 9}, {"s-12.g3", 12}}},
      {"three.pbm", "p%03d.pbm", {}, {{"p001.pbm", 1}, {"p002.pbm", 2}, {"p003.pbm", 3}}},
      // A pattern gives a file per page to kinds that hold many, too.
      {"three.pbm", "t%d.tif", {}, {{"t1.tif", 1}, {"t2.tif", 2}, {"t3.tif", 3}}},
      // Files are numbered by the input's pages, padded to its page count.
      {"twelve.pbm", "f.png", {"--pages", "2,11"}, {{"f-02.png", 2}, {"f-11.png", 11}}},
      {"three.pbm", "one.png", {"--page", "2"}, {{"one.png", 2}}},
      {"three.pbm", "100%%-%d.png", {"--page", "3"}, {{"100%-3.png", 3}}},
      // A % that begins no pattern is a percent sign.
      {"three.pbm", "50%.png", {"--page", "1"}, {{"50%.png", 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    // Separate from dir, where OraclePixels puts its scratch files, so that the listing shows only
    // what qfax wrote.
    const TempDir out("page_files_out");
    std::vector<std::string> args = {dir / c.input, out / c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Qfax(args);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<Bitmap> &pages = std::string(c.input) == "three.pbm" ? three : twelve;
    std::set<std::string> expected;
    for (const auto &[name, page] : c.files) {
      expected.insert(name);
      const std::vector<Bitmap> got = OraclePixels(dir, out / name);
      ASSERT_EQ(got.size(), 1u) << name;
      // Pages count from 1 in the table and from 0 in the vector.
      EXPECT_TRUE(got[0] == pages[size_t(page - 1)]) << name;
    }
    // The s.g3 case names only 3 of its 12 files, so there only the number of files is compared.
    if (std::string(c.output) != "s.g3")
      EXPECT_EQ(FilesIn(out.path()), expected);
    else
      EXPECT_EQ(FilesIn(out.path()).size(), 12u);
  }
  // Without a pattern a PBM file holds every page, as netpbm's tools write them.
  ASSERT_EQ(Qfax({dir / "three.pbm", dir / "all.pbm"}).status, 0);
  EXPECT_TRUE(ReadPbmFile(dir / "all.pbm") == three);

  // Jobs that must be turned down: status 1 for an output that cannot take a file per page, status
  // 2 for a pattern that is not accepted.
  struct Refused {
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  const Refused refused[] = {
      {{dir / "three.pbm", "-", "--to", "png"}, 1, "give a file name to write a file per page"},
      {{dir / "three.pbm", dir / "x%d%d.png"}, 2, "one %d or %0Nd"},
      {{dir / "three.pbm", dir / "x%012d.png"}, 2, "one %d or %0Nd"},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = Qfax(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Under --strict, a page that cannot be read leaves no file of any page.
  std::vector<uint8_t> broken = ReadBytes(dir / "three.pbm");
  // The last 100 bytes belong to the third page, so the first two stay whole and only the third
  // cannot be read.
  broken.resize(broken.size() - 100);
  WriteBytes(dir / "broken.pbm", broken);
  RunResult r = Qfax({dir / "broken.pbm", dir / "strict.png", "--strict"});
  EXPECT_EQ(r.status, 1) << r.output;
  // Without --strict the same input gives status 3: the two whole pages are written and the broken
  // one gets no file.
  r = Qfax({dir / "broken.pbm", dir / "kept.png"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_TRUE(fs::exists(dir / "kept-2.png") && !fs::exists(dir / "kept-3.png"));
  fs::remove(dir / "kept-1.png");
  fs::remove(dir / "kept-2.png");
  fs::remove(dir / "broken.pbm");
  // With the expected files removed, only the inputs, all.pbm and the oracle's scratch files may
  // remain. A page left by the strict run, an output of a refused job or a temporary file would
  // show up here.
  for (const std::string &name : FilesIn(dir.path()))
    EXPECT_TRUE(name.starts_with("oracle.") || name == "three.pbm" || name == "twelve.pbm" ||
                name == "all.pbm")
        << name;
}

// tiffcp codes the input, qfax converts it to TIFF again, and tiffinfo shows which coding and fill
// order came out. A table covers one-page files; after it come the bytes of copied strips and a
// file of mixed codings.
TEST(QfaxTiffToTiff, EachPageKeepsItsCodingAndFillOrderUnlessToldOtherwise) {
  if (!RequireTool("tiffcp") || !RequireTool("tiffinfo") || !RequireTool("pnmtotiff"))
    return;
  TempDir dir("codings_kept");
  const Bitmap page = NoisePage(1728, 150, 7);
  WritePbmFile(dir / "page.pbm", {page});
  ASSERT_EQ(Shell("pnmtotiff -none -miniswhite " + Quote(dir / "page.pbm") + " > " +
                  Quote(dir / "plain.tif"))
                .status,
            0);
  struct Case {
    const char *tiffcp;                // how libtiff codes the input
    std::vector<std::string> qfaxArgs; // qfax's options
    // An empty options string means that the output must show no Group 3 options at all.
    const char *compression, *options; // what tiffinfo shows for the output
    const char *fillOrder;
  };
  // A clean page's strips go out as they are, with their options and rows per
  // strip; a page coded again gets EOL padding.
  const Case cases[] = {
      {"-c g3", {}, "CCITT Group 3", "Group 3 Options: (0 = 0x0)", "msb-to-lsb"},
      {"-c g3:2d:fill", {}, "CCITT Group 3", "2-d encoding+EOL padding", "msb-to-lsb"},
      {"-c g3:2d -f lsb2msb",
       {},
       "CCITT Group 3",
       "Group 3 Options: 2-d encoding (1 = 0x1)",
       "lsb-to-msb"},
      {"-c g3:2d -f lsb2msb",
       {"--fill-order", "1"},
       "CCITT Group 3",
       "2-d encoding (1",
       "msb-to-lsb"},
      {"-c g4", {}, "CCITT Group 4", "", "msb-to-lsb"},
      {"-c g4 -f lsb2msb", {}, "CCITT Group 4", "", "lsb-to-msb"},
      {"-c g4 -f lsb2msb", {"--rows-per-strip", "1"}, "CCITT Group 4", "", "lsb-to-msb"},
      {"-c g3:1d:fill -r 7",
       {"--rows-per-strip", "7"},
       "CCITT Group 3",
       "EOL padding",
       "msb-to-lsb"},
      // Pages that are not fax-coded go out as Group 4.
      {"-c lzw", {}, "CCITT Group 4", "", "msb-to-lsb"},
      {"-c none -f lsb2msb", {}, "CCITT Group 4", "", "msb-to-lsb"},
      // -c and --fill-order say otherwise.
      {"-c g3:2d", {"-c", "g4"}, "CCITT Group 4", "", "msb-to-lsb"},
      {"-c g4 -f lsb2msb", {"-c", "g3"}, "CCITT Group 3", "EOL padding", "lsb-to-msb"},
      {"-c g4 -f lsb2msb", {"--fill-order", "1"}, "CCITT Group 4", "", "msb-to-lsb"},
      {"-c g4", {"-c", "none", "--rows-per-strip", "1"}, "None", "", "msb-to-lsb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tiffcp) + " then qfax " + (c.qfaxArgs.empty() ? "" : c.qfaxArgs[0]));
    ASSERT_EQ(Shell(std::string("tiffcp ") + c.tiffcp + " " + Quote(dir / "plain.tif") + " " +
                    Quote(dir / "in.tif"))
                  .status,
              0);
    // The table's options go after these, so each run differs only in what its case adds.
    std::vector<std::string> args = {dir / "in.tif", dir / "out.tif", "--dpi", "204,196"};
    args.insert(args.end(), c.qfaxArgs.begin(), c.qfaxArgs.end());
    const RunResult r = Qfax(args);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string info = TiffInfo(dir / "out.tif");
    EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.compression), std::string::npos)
        << info;
    EXPECT_NE(info.find(std::string("FillOrder: ") + c.fillOrder), std::string::npos) << info;
    if (*c.options)
      EXPECT_NE(info.find(c.options), std::string::npos) << info;
    else
      EXPECT_EQ(info.find("Group 3 Options"), std::string::npos) << info;
    // Searching for the expected text would not notice an extra option, so cases that do not ask
    // for two-dimensional coding must also show none.
    if (std::string(c.options).find("2-d") == std::string::npos) {
      EXPECT_EQ(info.find("2-d encoding"), std::string::npos) << info;
    }
    // The tags alone do not prove that the data match them, so libtiff also decodes the output.
    const std::vector<Bitmap> got = OraclePixels(dir, dir / "out.tif");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == page);
  }

  // The strips keep their rows, and their bytes.
  ASSERT_EQ(Shell("tiffcp -c g3:2d -r 16 " + Quote(dir / "plain.tif") + " " + Quote(dir / "in.tif"))
                .status,
            0);
  // No coding option is given, so the strips can go out as they came in. Had the page been coded
  // again, the byte comparison below would be expected to fail.
  ASSERT_EQ(Qfax({dir / "in.tif", dir / "out.tif"}).status, 0);
  EXPECT_NE(TiffInfo(dir / "out.tif").find("Rows/Strip: 16"), std::string::npos);
  const std::vector<uint8_t> in = ReadBytes(dir / "in.tif"), out = ReadBytes(dir / "out.tif");
  // tiffcp writes the strips from byte 8 on, one after another.
  ASSERT_GT(in.size(), 1000u);
  // A sample of 992 bytes, from byte 8 up to byte 1000. The size check above keeps the end of the
  // range inside the file. The sample must appear in one piece in the output, wherever qfax puts
  // its strips.
  const std::vector<uint8_t> strips(in.begin() + 8, in.begin() + 1000);
  EXPECT_NE(std::search(out.begin(), out.end(), strips.begin(), strips.end()), out.end());

  // Pages of several codings in one file keep theirs, page by page.
  for (const auto &[name, args] : {std::pair{"a.tif", "-c g3:2d -f lsb2msb"},
                                   std::pair{"b.tif", "-c lzw"}, std::pair{"c.tif", "-c g4"}})
    ASSERT_EQ(Shell(std::string("tiffcp ") + args + " " + Quote(dir / "plain.tif") + " " +
                    Quote(dir / name))
                  .status,
              0);
  // tiffcp without -c keeps each source's coding, so the three pages are two-dimensional Group 3,
  // LZW and Group 4, in that order.
  ASSERT_EQ(Shell("tiffcp " + Quote(dir / "a.tif") + " " + Quote(dir / "b.tif") + " " +
                  Quote(dir / "c.tif") + " " + Quote(dir / "mixed.tif"))
                .status,
            0);
  ASSERT_EQ(Qfax({dir / "mixed.tif", dir / "out.tif", "--dpi", "204,196"}).status, 0);
  const std::string info = TiffInfo(dir / "out.tif");
  // tiffinfo numbers directories from 0, so these headings begin the second and third page. The
  // text is cut there, so that a match on one page cannot stand in for another.
  const size_t second = info.find("TIFF directory 1"), third = info.find("TIFF directory 2");
  ASSERT_NE(third, std::string::npos) << info;
  const std::string pages[] = {info.substr(0, second), info.substr(second, third - second),
                               info.substr(third)};
  EXPECT_NE(pages[0].find("2-d encoding"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("lsb-to-msb"), std::string::npos) << pages[0];
  // The LZW page is not fax-coded and so goes out as Group 4, while its neighbours keep their own
  // codings.
  EXPECT_NE(pages[1].find("CCITT Group 4"), std::string::npos) << pages[1];
  EXPECT_NE(pages[2].find("CCITT Group 4"), std::string::npos) << pages[2];
  EXPECT_TRUE(OraclePixels(dir, dir / "out.tif") == (std::vector<Bitmap>{page, page, page}));
}

// The same page is given to qfax as PBM, TIFF, PNG and headerless Group 3. The resolution it
// assumes must depend on the page's size and not on the kind of file.
TEST(QfaxResolution, OneRuleForEveryInputKindThatRecordsNone) {
  if (!RequireTool("pnmtotiff") || !RequireTool("pnmtopng") || !RequireTool("pbmtog3") ||
      !RequireTool("tiffinfo"))
    return;
  TempDir dir("resolution_rule");
  struct Size {
    int width, height;
    const char *resolution; // as tiffinfo shows it
  };
  // A fax page, a fax page of the rows of an A4 page at 98 lines per inch,
  // and a page of another width.
  const Size sizes[] = {{1728, 2200, "Resolution: 204, 196 pixels/inch"},
                        {1728, 1145, "Resolution: 204, 98 pixels/inch"},
                        {1000, 1145, "Resolution: 200, 200 pixels/inch"}};
  // 1145 rows at 98 lines per inch are about 11.7 inches, the height of an A4 page; at 196 they
  // would be only half of that. The width of 1000 is not a fax page's and gets 200 in both
  // directions.
  for (const Size &s : sizes) {
    Bitmap page{s.width, s.height, std::vector<uint8_t>(size_t(s.width) * s.height, 0)};
    const Bitmap band = NoisePage(s.width, 120, 5);
    // The band fills rows 200 to 319, which fit in the shortest page of 1145 rows; the rest stays
    // white.
    std::copy(band.px.begin(), band.px.end(), page.px.begin() + size_t(s.width) * 200);
    WritePbmFile(dir / "page.pbm", {page});
    // Each kind as another program writes it, without a resolution.
    const std::pair<const char *, std::string> kinds[] = {
        {"page.pbm", ""},
        {"page.tif", "pnmtotiff -g4 page.pbm > page.tif"},
        {"page.png", "pnmtopng page.pbm > page.png"},
        {"page.g3", "pbmtog3 -nofixedwidth page.pbm > page.g3"},
    };
    for (const auto &[file, make] : kinds) {
      SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + " " + file);
      // The PBM was written above and needs no command. The other kinds are made from it.
      if (!make.empty()) {
        // The commands use bare file names, so they run inside the test's folder.
        ASSERT_EQ(Shell("cd " + Quote(dir.path()) + " && " + make + " 2>/dev/null").status, 0);
      }
      RunResult r = Qfax({dir / file, dir / "out.tif"});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(Count(r.output, "records no resolution"), 1u) << r.output;
      // Together with the count above this allows exactly one message, the one about the missing
      // resolution; a second warning of any kind would raise the count.
      EXPECT_EQ(Count(r.output, "qfax: "), 1u) << r.output;
      EXPECT_NE(TiffInfo(dir / "out.tif").find(s.resolution), std::string::npos)
          << TiffInfo(dir / "out.tif");
      EXPECT_TRUE(OraclePixels(dir, dir / "out.tif") == std::vector<Bitmap>{page});
      // A single number sets both directions, and with the resolution given there is nothing left
      // to report.
      r = Qfax({dir / file, dir / "out.tif", "--dpi", "300"});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, "");
      EXPECT_NE(TiffInfo(dir / "out.tif").find("Resolution: 300, 300 pixels/inch"),
                std::string::npos);
    }
  }
}

// Headerless Group 4 data give neither width nor height. The test checks the measured size both
// when converting and with info, with and without the format and width given, and then a stream
// that stops halfway.
TEST(QfaxHeaderless, Group4WithoutAHeightDecodesToTheEndOfItsData) {
  if (!RequireTool("convert"))
    return;
  TempDir dir("g4_height");
  // Rows of pixels, then white rows to the bottom: the white rows are rows
  // of the page, not the end of the data.
  Bitmap page{1728, 1500, std::vector<uint8_t>(size_t(1728) * 1500, 0)};
  // The band takes rows 100 to 399, so 1100 white rows follow it. A decoder that stopped at the
  // last black pixel would return too few rows.
  const Bitmap band = NoisePage(1728, 300, 12);
  std::copy(band.px.begin(), band.px.end(), page.px.begin() + size_t(1728) * 100);
  WritePbmFile(dir / "page.pbm", {page});
  // A width other than 1728, so that the case without --width fails if qfax simply assumes the
  // usual fax width.
  const Bitmap narrow = NoisePage(1216, 80, 4);
  WritePbmFile(dir / "narrow.pbm", {narrow});
  // ImageMagick's headerless Group 4 files, and qfax's.
  ASSERT_EQ(Shell("cd " + Quote(dir.path()) +
                  " && convert page.pbm group4:theirs.g4 && convert narrow.pbm group4:narrow.g4")
                .status,
            0);
  ASSERT_EQ(Qfax({dir / "page.pbm", dir / "ours.g4"}).status, 0);
  struct Case {
    const char *file;
    std::vector<std::string> args;
    const Bitmap *expected;
  };
  const Case cases[] = {
      {"theirs.g4", {}, &page},
      {"theirs.g4", {"--format", "g4"}, &page},
      {"ours.g4", {"--format", "g4", "--width", "1728"}, &page},
      {"narrow.g4", {"--format", "g4", "--width", "1216"}, &narrow},
      {"narrow.g4", {}, &narrow},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.args.empty() ? "" : " " + c.args.back()));
    std::vector<std::string> args = {dir / c.file, dir / "back.pbm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Qfax(args);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string size =
        std::to_string(c.expected->width) + " x " + std::to_string(c.expected->height);
    EXPECT_NE(r.output.find("a g4 stream of " + size + " pixels, as far as its coded data go"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{*c.expected});
    // The first two arguments, input and output, become the info command and its input, while the
    // options after them stay for the second run.
    args[0] = "info";
    args[1] = (dir / c.file).string();
    r = Qfax(args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("size:         " + size + " pixels (measured)"), std::string::npos)
        << r.output;
  }
  // A stream cut short gives the whole rows it holds, as they were coded.
  const std::vector<uint8_t> whole = ReadBytes(dir / "theirs.g4");
  // Half of the bytes, so the data end in the middle of the coding, without an end mark.
  WriteBytes(dir / "cut.g4", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  RunResult r = Qfax({dir / "cut.g4", dir / "back.pbm", "--format", "g4", "--width", "1728"});
  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<Bitmap> cut = ReadPbmFile(dir / "back.pbm");
  ASSERT_EQ(cut.size(), 1u);
  // A white row below a white row takes a single bit in Group 4, so nearly all the bytes belong to
  // the noise in rows 100 to 399. Half of them should end near row 250, and the limits leave 100
  // rows on either side.
  EXPECT_GT(cut[0].height, 150);
  EXPECT_LT(cut[0].height, 350);
  // Only as many pixels as the cut page has are compared, so the rows that were decoded must match
  // and the missing ones do not count.
  EXPECT_TRUE(std::equal(cut[0].px.begin(), cut[0].px.end(), page.px.begin()));
}

TEST(QfaxMessages, EmptyAndForeignFilesSayWhatTheyAre) {
  if (!RequireTool("convert"))
    return;
  TempDir dir("foreign");
  WritePbmFile(dir / "page.pbm", {NoisePage(64, 40, 3)});
  // Makes files whose names do not fit their contents, such as a GIF named .tif and text named
  // .pdf. noise.g4 is random and differs on each run, so its case below does not expect particular
  // starting bytes in the message.
  ASSERT_EQ(Shell("cd " + Quote(dir.path()) +
                  " && convert page.pbm page.gif && convert page.pbm page.bmp && convert page.pbm "
                  "page.jpg && cp page.gif gif.tif && cp page.bmp bmp && : > empty.tif && "
                  "printf 'hello, this is text\\n' > text.pdf && head -c 3000 /dev/urandom > "
                  "noise.g4")
                .status,
            0);
  const std::string reads = "qfax reads PBM, PNG, TIFF and PDF files";
  struct Case {
    const char *file;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"empty.tif", {"empty.tif: empty file"}},
      {"gif.tif", {"gif.tif: not a TIFF (it starts with \"GIF89a", "a GIF image", reads}},
      {"text.pdf", {"text.pdf: not a PDF (it starts with \"hello, this is t\"...)", reads}},
      {"bmp", {"bmp: not a kind of file qfax reads (it starts with \"BM", "a BMP image", reads}},
      {"noise.g4", {"noise.g4: no fax data found (it starts with ", reads, "--format"}},
      {"page.jpg", {"this is a JPEG image, which qfax does not read", reads}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // Each file goes through both a conversion and info, and both must fail with status 1 and the
    // same explanations.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{dir / c.file, dir / "out.tif"},
          std::vector<std::string>{"info", dir / c.file}}) {
      const RunResult r = Qfax(args);
      EXPECT_EQ(r.status, 1) << r.output;
      for (const std::string &text : c.says)
        EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;
      // The word belongs to qfax's inner workings and must not appear in a message to the user.
      EXPECT_EQ(r.output.find("probe"), std::string::npos) << r.output;
    }
  }
  // None of the failed conversions may leave an output behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir / "out.tif"));
}

TEST(QfaxStreams, AReaderThatClosesThePipeEndsQfaxQuietlyAsBySigpipe) {
  TempDir dir("closed_pipe");
  // More than a pipe holds, so that the write meets the closed pipe.
  WritePbmFile(dir / "big.pbm", {NoisePage(1728, 3000, 8)});
  // 3000 rows of 216 bytes are 648,000 bytes, about ten times the 64 KiB a Linux pipe holds by
  // default, and head leaves after 10. The pipeline's own status would be head's, so qfax's is
  // saved in a file inside the braces. --dpi keeps the message about a missing resolution out of
  // err.
  const RunResult r =
      Shell("cd " + Quote(dir.path()) + " && { " + Quote(QFX_QFAX_PATH) +
            " big.pbm - --to pbm --dpi 200 2>err; echo $? > status; } | head -c 10 > /dev/null; "
            "cat status err; ls -a");
  // A shell reports a process ended by a signal as 128 plus its number, and SIGPIPE is 13, which
  // gives 141. The status file is printed first, so it makes up the first four characters.
  EXPECT_EQ(r.output.substr(0, 4), "141\n") << r.output;
  // The rest of the output is qfax's error text and the folder's listing, so this rules out both a
  // message that names qfax and a leftover temporary file.
  EXPECT_EQ(r.output.find("qfax"), std::string::npos) << r.output;
}

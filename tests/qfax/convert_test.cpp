// Conversions through the built qfax: every coding and container round-trips
// pixel for pixel, and the command line reports what it does.
#include "qfax_harness.h"

#include <gtest/gtest.h>

using namespace qfaxtest;

namespace {

// The three strings go to the command line as they stand, so they must be spelled as
// --compression, --fill-order and --tile accept them. The tile pointer must not be null, because
// the test reads its first character to decide whether to pass --tile.
struct Coded {
  const char *compression;
  const char *fillOrder;
  const char *tile; // "" for one strip per page
};
// The five codings appear in both fill orders as strips, then once each in tiles. The tile sizes
// are chosen against TestPages: 512x512 is taller than the 37-row and 60-row pages, and even the
// 16-pixel tile is wider than the 13-pixel page, so padding has to be added and dropped again.
constexpr Coded kTiffCodings[] = {
    {"g3", "1", ""},        {"g3", "2", ""},        {"g3-2d", "1", ""},     {"g3-2d", "2", ""},
    {"g4", "1", ""},        {"g4", "2", ""},        {"mh", "1", ""},        {"mh", "2", ""},
    {"none", "1", ""},      {"none", "2", ""},      {"g4", "1", "256x64"},  {"g3-2d", "2", "16x32"},
    {"g3", "1", "256x256"}, {"mh", "2", "512x512"}, {"none", "1", "32x16"},
};

// The widths 13 and 1731 are not multiples of 8, so the last byte of a packed row is partly
// padding: 3 spare bits for 13, 5 for 1731. The multi-page test relies on the order and on there
// being three pages, since it indexes pages[1] and pages[2] and expects page 4 to be missing.
std::vector<Bitmap> TestPages() {
  return {SamplePage(), NoisePage(13, 37, 7), NoisePage(1731, 60, 11)};
}

} // namespace

TEST(QfaxConvert, PbmToTiffToPbmIsLosslessForEveryCoding) {
  TempDir dir("tiff_round_trip");
  const std::vector<Bitmap> pages = TestPages();
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto in = dir / ("in" + std::to_string(p) + ".pbm");
    WritePbmFile(in, {pages[p]});
    // The codings share out.tif and back.pbm, so a run that wrote nothing would leave the files of
    // the coding before it. The fatal status checks below stop the test before such leftovers are
    // compared.
    for (const Coded &c : kTiffCodings) {
      SCOPED_TRACE(std::string("page ") + std::to_string(p) + ", " + c.compression +
                   ", fill order " + c.fillOrder + ", tiles " + c.tile);
      const auto tif = dir / "out.tif", back = dir / "back.pbm";
      std::vector<std::string> args = {
          in, tif, "--compression", c.compression, "--fill-order", c.fillOrder};
      // An empty string starts with its terminating zero, so strip cases pass no --tile option at
      // all.
      if (*c.tile) {
        args.push_back("--tile");
        args.push_back(c.tile);
      }
      RunResult r = Qfax(args);
      ASSERT_EQ(r.status, 0) << r.output;
      // No options are given on the way back: the coding, the bit order and the strip or tile
      // layout must come from the TIFF itself.
      r = Qfax({tif, back});
      ASSERT_EQ(r.status, 0) << r.output;
      // A warning that left the status at 0 would pass the check above, so the output is compared
      // as well.
      EXPECT_EQ(r.output, "") << "a clean stream must decode without warnings";
      const std::vector<Bitmap> got = ReadPbmFile(back);
      // This is fatal because got[0] on the next line would be out of range for an empty result.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0] == pages[p]);
    }
  }
}

TEST(QfaxConvert, MultiPageFilesKeepEveryPageAndPageSelectsOne) {
  TempDir dir("multi_page");
  const std::vector<Bitmap> pages = TestPages();
  WritePbmFile(dir / "in.pbm", pages);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "all.tif", "-c", "g3-2d"}).status, 0);
  RunResult r = Qfax({dir / "all.tif", dir / "all.pbm"});
  ASSERT_EQ(r.status, 0) << r.output;
  // Comparing the whole vectors catches a missing, extra or swapped page as well as a wrong pixel.
  EXPECT_TRUE(ReadPbmFile(dir / "all.pbm") == pages);

  // Pages are counted from 1 on the command line, so --page 2 is pages[1]. The .pbm extension
  // alone does not ask for the plain variant, hence --to.
  r = Qfax({dir / "all.tif", dir / "second.pbm", "--page", "2", "--to", "pbm-plain"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadBytes(dir / "second.pbm")[1], '1') << "--to pbm-plain writes P1";
  const std::vector<Bitmap> second = ReadPbmFile(dir / "second.pbm");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0] == pages[1]);
  // The P1 file reads back in as well.
  ASSERT_EQ(Qfax({dir / "second.pbm", dir / "p1.tif"}).status, 0);
  ASSERT_EQ(Qfax({dir / "p1.tif", dir / "p1.pbm"}).status, 0);
  EXPECT_TRUE(ReadPbmFile(dir / "p1.pbm") == second);

  // A one-page kind takes a file per page.
  r = Qfax({dir / "all.tif", dir / "one.g4"});
  EXPECT_EQ(r.status, 0) << r.output;
  // The name given is only a pattern here: the pages go to numbered files such as one-3.g4, and
  // nothing is written under one.g4 itself.
  EXPECT_FALSE(std::filesystem::exists(dir / "one.g4"));
  // The third page is 1731 pixels wide, which a headerless stream does not record, so the width is
  // passed. The height is left out and has to be found from the data: the comparison below needs
  // 60 rows.
  ASSERT_EQ(
      Qfax({dir / "one-3.g4", dir / "third.pbm", "--width", std::to_string(pages[2].width)}).status,
      0);
  EXPECT_TRUE(ReadPbmFile(dir / "third.pbm") == std::vector<Bitmap>{pages[2]});
  r = Qfax({dir / "all.tif", dir / "none.pbm", "--page", "4"});
  // A page beyond the end is a failed conversion (1), not a usage error (2), because the page
  // count is known only once the file has been read.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no page 4"), std::string::npos) << r.output;
}

TEST(QfaxConvert, HeaderedFaxFilesRoundTripAndAreRecognised) {
  TempDir dir("headered");
  const Bitmap page = SamplePage();
  WritePbmFile(dir / "in.pbm", {page});
  for (const char *coding : {"g3", "g4"})
    for (const char *fill : {"1", "2"}) {
      SCOPED_TRACE(std::string(coding) + ", fill order " + fill);
      // The resolution given here is not checked inside the loop; the info call after it looks for
      // it in the file.
      RunResult r = Qfax({dir / "in.pbm", dir / "out.fax", "-c", coding, "--fill-order", fill,
                          "--dpi", "204,196"});
      ASSERT_EQ(r.status, 0) << r.output;
      const std::vector<uint8_t> bytes = ReadBytes(dir / "out.fax");
      // The size check is fatal so that reading bytes 12 and 13 stays in range.
      ASSERT_GT(bytes.size(), 512u);
      // Comparing two truth values tests both directions: byte 12 must be 2 for g3 and must be
      // something else for g4. The next line does the same for byte 13, which is 0 exactly when
      // the fill order is 2.
      EXPECT_EQ(bytes[12] == 2, std::string(coding) == "g3");
      EXPECT_EQ(bytes[13] == 0, std::string(fill) == "2");
      // The reader is told nothing, so the coding, bit order and size have to come from the
      // header.
      r = Qfax({dir / "out.fax", dir / "back.pbm"});
      ASSERT_EQ(r.status, 0) << r.output;
      const std::vector<Bitmap> got = ReadPbmFile(dir / "back.pbm");
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0] == page);
    }
  // This describes the file left by the last pass of the loops, which is g4 with fill order 2.
  // Reordering the codings above would change the expected text.
  RunResult r = Qfax({"info", dir / "out.fax"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *text :
       {"coding:       g4", "size:         1728 x 1100", "204 x 196 dpi", "fax file with a header"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;

  // The input is good and mh is a coding that other outputs take, so the refusal comes from the
  // combination with this container; the message has to name the codings that would work.
  r = Qfax({dir / "in.pbm", dir / "bad.fax", "-c", "mh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("g3 or g4"), std::string::npos) << r.output;
}

TEST(QfaxConvert, HeaderlessStreamsLoadWithTheirDescriptionOrByProbe) {
  TempDir dir("headerless");
  const Bitmap page = SamplePage();
  WritePbmFile(dir / "in.pbm", {page});
  const std::string w = std::to_string(page.width), h = std::to_string(page.height);
  // The writing and reading options are kept apart because a headerless stream carries no
  // description: what the writer was told must be repeated to the reader or be found by measuring.
  // Empty readArgs leave everything to the probe.
  struct Case {
    const char *file;
    std::vector<std::string> writeArgs, readArgs;
  };
  // Where writeArgs names no coding, it follows from the extension of the file. The s.raw
  // extension says nothing, so that case gives -c, and it must also repeat the bit order on
  // reading: it is written with --fill-order 2 and read with --lsb. The p.g3 case names its coding
  // but leaves the size to be measured.
  const Case cases[] = {
      {"s.g4", {}, {"--format", "g4", "--width", w, "--height", h}},
      {"s.mh", {}, {"--format", "mh", "--width", w, "--height", h}},
      {"s.raw",
       {"-c", "g3-2d", "--fill-order", "2"},
       {"--format", "67", "--width", w, "--height", h, "--lsb"}},
      // Group 3 streams are measured by the probe when nothing is said.
      {"s.g3", {}, {}},
      {"lsb.g3", {"--fill-order", "2"}, {}},
      {"p.g3", {"-c", "g3-2d"}, {"--format", "g3-2d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {dir / "in.pbm", dir / c.file};
    // Options are placed after the two file names here, so the cases also depend on the command
    // line taking them in that position.
    args.insert(args.end(), c.writeArgs.begin(), c.writeArgs.end());
    RunResult r = Qfax(args);
    ASSERT_EQ(r.status, 0) << r.output;
    args = {dir / c.file, dir / "back.pbm"};
    args.insert(args.end(), c.readArgs.begin(), c.readArgs.end());
    r = Qfax(args);
    // A measured stream has exactly the rows that were coded: the closing
    // end-of-line codes are neither rows nor damage.
    ASSERT_EQ(r.status, 0) << r.output;
    // back.pbm is shared by the cases, and the fatal status check above keeps a failed run from
    // being judged by the previous file.
    std::vector<Bitmap> got = ReadPbmFile(dir / "back.pbm");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == page);
  }
  // This file was written with fill order 2 and is described without options, so the bit order in
  // the answer is one the probe found. The size text stops after the width, leaving the measured
  // height open.
  RunResult r = Qfax({"info", dir / "lsb.g3"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *text : {"coding:       g3", "size:         1728 x ",
                           "least significant bit first", "resolution:   not recorded"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;

  // A g4 stream without its size: the first usual width, and its rows as
  // far as its data go.
  r = Qfax({dir / "s.g4", dir / "back.pbm", "--format", "g4"});
  EXPECT_EQ(r.status, 0) << r.output;
  // Equality with the sample page needs both guesses to be right: the width of 1728 and the full
  // 1100 rows.
  EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{page});
  // The width is given, so the height is the only thing lacking. An mh stream cannot be measured,
  // and the conversion has to stop with advice instead of guessing a row count.
  r = Qfax({dir / "s.mh", dir / "back.pbm", "--format", "mh", "--width", w});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.output.find("give its height for a mh stream; only Group 3 and Group 4 streams can be "
                    "measured (--height)"),
      std::string::npos)
      << r.output;
}

TEST(QfaxConvert, ShortCodedDataDecodesWithAWarningAndFailsUnderStrict) {
  TempDir dir("short_data");
  const Bitmap page = SamplePage();
  WritePbmFile(dir / "in.pbm", {page});
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "s.g4"}).status, 0);
  std::vector<uint8_t> bytes = ReadBytes(dir / "s.g4");
  // The stream has no header, so its first half is a valid beginning that simply stops, somewhere
  // inside the page.
  bytes.resize(bytes.size() / 2);
  WriteBytes(dir / "half.g4", bytes);
  // The full size is passed so that the reader knows 1100 rows were expected and can count the
  // missing ones as damaged, instead of measuring a shorter page.
  const std::vector<std::string> read = {dir / "half.g4", dir / "back.pbm", "--format", "g4",
                                         "--width",       "1728",           "--height", "1100"};
  RunResult r = Qfax(read);
  // Status 3 means that an output was written but some of its data were damaged.
  ASSERT_EQ(r.status, 3) << r.output;
  // The rows from where the data end to the last are damaged; the rows above
  // them are the page's own.
  const std::string said = "damaged coded data in rows ";
  const size_t at = r.output.find(said);
  ASSERT_NE(at, std::string::npos) << r.output;
  // atoi stops at the dash, so from a text like "537-1099" it takes 537.
  const int firstBad = std::atoi(r.output.c_str() + at + said.size());
  // A first bad row near the top would leave little for the pixel comparison below to check.
  EXPECT_GT(firstBad, 100);
  // The length is the digits of the first row plus the six characters of "-1099" and its newline,
  // so 537 would give 9. Taking the newline in shows that one range reaches to the last row and
  // that no second range follows.
  EXPECT_EQ(r.output.substr(at + said.size(), std::to_string(firstBad).size() + 6),
            std::to_string(firstBad) + "-1099\n")
      << r.output;
  const std::vector<Bitmap> got = ReadPbmFile(dir / "back.pbm");
  ASSERT_EQ(got.size(), 1u);
  // px holds one element per pixel, row after row, so firstBad * width elements are exactly the
  // rows above the damage.
  EXPECT_TRUE(std::equal(page.px.begin(), page.px.begin() + size_t(firstBad) * page.width,
                         got[0].px.begin()));
  // The top of the page decodes as it was; the page keeps its size.
  ASSERT_EQ(got[0].height, page.height);
  // The 200 rows, 345600 pixels, are fixed and do not depend on the row the message named, so a
  // wrong message cannot shrink this check.
  EXPECT_TRUE(std::equal(page.px.begin(), page.px.begin() + 200 * page.width, got[0].px.begin()));

  std::vector<std::string> strict = read;
  strict.push_back("--strict");
  r = Qfax(strict);
  EXPECT_EQ(r.status, 1);
  // The message has to name the option, as the same data convert without it.
  EXPECT_NE(r.output.find("--strict"), std::string::npos) << r.output;
}

TEST(QfaxConvert, BatchConvertsEachInputAndReportsFailures) {
  TempDir dir("batch");
  WritePbmFile(dir / "a.pbm", {NoisePage(40, 20, 1)});
  WritePbmFile(dir / "b.pbm", {NoisePage(50, 30, 2)});
  // A 9 by 9 bitmap takes 2 bytes a row, 18 in all, and this file holds one.
  WriteBytes(dir / "broken.pbm", {'P', '4', '\n', '9', ' ', '9', '\n', 1});
  // Without -o the last name is the output folder. The broken file stands in the middle so that
  // the input after it shows whether the batch went on.
  RunResult r = Qfax({"--batch", "--to", "tiff", "--progress", dir / "a.pbm", dir / "broken.pbm",
                      dir / "b.pbm", dir / "out"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("[3/3]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 of 3 file(s) failed"), std::string::npos) << r.output;
  for (const char *name : {"a", "b"}) {
    const auto tif = dir / "out" / (std::string(name) + ".tif");
    ASSERT_TRUE(std::filesystem::exists(tif)) << tif;
    ASSERT_EQ(Qfax({tif, dir / "x.pbm"}).status, 0);
    // The input is read back as the reference, so the pages need not be kept in variables.
    EXPECT_TRUE(ReadPbmFile(dir / "x.pbm") == ReadPbmFile(dir / (std::string(name) + ".pbm")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "broken.tif"));

  // With -o the folder is named by the option, and the remaining names are all inputs. The test
  // does not create the folder itself.
  r = Qfax({"--batch", "--to", "pbm", "-o", dir / "pbm", dir / "out" / "a.tif"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "pbm" / "a.pbm"));

  // Two inputs with one name would overwrite each other's output.
  r = Qfax({"--batch", "--to", "tiff", "-o", dir / "same", dir / "a.pbm", dir / "out" / "a.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("already written"), std::string::npos) << r.output;
  // The refusal applies to the second input only: the a.tif written for the first must still be
  // there and readable.
  ASSERT_EQ(Qfax({dir / "same" / "a.tif", dir / "x.pbm"}).status, 0);
  EXPECT_TRUE(ReadPbmFile(dir / "x.pbm") == ReadPbmFile(dir / "a.pbm"));
}

TEST(QfaxConvert, BatchWritesPdfByDefaultAndMirrorsFoldersWhenAsked) {
  TempDir dir("batch_folders");
  std::filesystem::create_directories(dir / "in" / "x");
  std::filesystem::create_directories(dir / "in" / "y");
  // The three pages differ in size as well as content, so two outputs that changed places cannot
  // compare equal.
  const Bitmap pages[] = {NoisePage(40, 20, 1), NoisePage(41, 21, 2), NoisePage(42, 22, 3)};
  WritePbmFile(dir / "in" / "x" / "a.pbm", {pages[0]});
  WritePbmFile(dir / "in" / "y" / "a.pbm", {pages[1]});
  WritePbmFile(dir / "in" / "b.pbm", {pages[2]});
  // A second temporary folder gives an input that lies outside the folder the command runs in.
  TempDir elsewhere("batch_elsewhere");
  WritePbmFile(elsewhere / "c.pbm", {pages[2]});
  // The command runs inside the folder so that relative names such as in/x/a.pbm have folders to
  // mirror. The trailing space lets callers append further arguments directly.
  const std::string batch = "cd " + Quote(dir.path()) + " && " + Quote(QFX_QFAX_PATH) +
                            " --batch -j 2 -o out in/x/a.pbm in/y/a.pbm in/b.pbm ";

  // Without --keep-folders the two a.pbm meet in one output.
  RunResult r = Shell(batch + "2>&1");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("out/a.pdf was already written from another input"), std::string::npos)
      << r.output;

  // With it each lands in its own folder; an input outside the current folder
  // is refused by itself.
  r = Shell(batch + "--keep-folders " + Quote((elsewhere / "c.pbm").string()) + " 2>&1");
  // One refused input makes the status 1, yet the three others must still be converted, as the
  // loop below checks.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("c.pbm: keeping folders takes inputs inside the current folder, whose "
                          "folders it can mirror (--keep-folders)"),
            std::string::npos)
      << r.output;
  // The order matches pages[], since both are walked with the same index.
  const char *written[] = {"out/in/x/a.pdf", "out/in/y/a.pdf", "out/in/b.pdf"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(written[i]);
    ASSERT_EQ(Qfax({dir / written[i], dir / "back.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{pages[i]});
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "c.pdf"));
  EXPECT_NE(Qfax({"--help"}).output.find("default kind: pdf"), std::string::npos);
  // Outside a batch the option has no meaning, so it is a usage error with status 2, although both
  // file names are good.
  r = Qfax({"--keep-folders", dir / "in" / "b.pbm", dir / "b.pdf"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("--keep-folders goes with --batch"), std::string::npos) << r.output;
}

TEST(QfaxConvert, TheProgressLineShowsOnATerminalOrWhenAskedFor) {
  if (!RequireTool("script")) // util-linux: runs a command on a pseudo-terminal
    return;
  TempDir dir("progress");
  std::vector<Bitmap> pages;
  for (int i = 0; i < 5; ++i)
    pages.push_back(NoisePage(64, 30, uint32_t(i)));
  WritePbmFile(dir / "in.pbm", pages);
  // A 2 by 1 grey image with the values 0 and 200, so the second pixel is neither black nor white
  // and a threshold has to be applied.
  WriteBytes(dir / "grey.pgm", {'P', '5', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 0, 200});
  const std::string qfax = Quote(QFX_QFAX_PATH) + " ";
  // The command is quoted twice: the file names for the shell that script starts, and the whole
  // line for the shell that starts script. The e flag passes on the exit status of qfax, without
  // which the status check below would say nothing about it.
  auto onTerminal = [&](const std::string &args) {
    return Shell("script -qfec " + Quote(qfax + args) + " /dev/null");
  };
  // The results are stored in the table, so the four commands run while it is being built and
  // write the same out.tif one after the other.
  struct Case {
    const char *name;
    RunResult run;
    bool redrawn; // "\r...\033[K" lines
    bool lines;   // progress lines of their own
  };
  const std::string io = Quote(dir / "in.pbm") + " " + Quote(dir / "out.tif");
  const Case cases[] = {
      {"terminal", onTerminal(io), true, false},
      {"terminal, --quiet", onTerminal("--quiet " + io), false, false},
      {"no terminal", Qfax({dir / "in.pbm", dir / "out.tif"}), false, false},
      {"no terminal, --progress", Qfax({"--progress", dir / "in.pbm", dir / "out.tif"}), false,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run.status, 0) << c.run.output;
    // Comparing with the flag checks absence as well as presence: the cases without a redrawn line
    // must not show both the carriage return form and the erase sequence.
    EXPECT_EQ(c.run.output.find("\rqfax: 5/5 pages") != std::string::npos &&
                  c.run.output.find("\033[K") != std::string::npos,
              c.redrawn)
        << c.run.output;
    // A line of its own starts the output or follows a newline; the rate may
    // follow the count on a slow run.
    const std::string &out = c.run.output;
    // rfind with position 0 is a test for a prefix. A redrawn line follows a carriage return, not
    // a newline, so it is not counted here.
    EXPECT_EQ(out.rfind("qfax: 5/5 pages", 0) == 0 ||
                  out.find("\nqfax: 5/5 pages") != std::string::npos,
              c.lines)
        << out;
  }
  // --quiet silences notes (a grey page thresholded).
  if (!RequireTool("pnmtopng"))
    return;
  ASSERT_EQ(Shell("pnmtopng " + Quote(dir / "grey.pgm") + " > " + Quote(dir / "grey.png")).status,
            0);
  RunResult r = Qfax({dir / "grey.png", dir / "grey.tif"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("note:"), std::string::npos) << r.output;
  // The same conversion as above, so the empty output shows that --quiet removed the note and not
  // that there was none to give.
  r = Qfax({"--quiet", dir / "grey.png", dir / "grey.tif"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
}

TEST(QfaxConvert, CommandLineErrorsAreExplainedWithTheirStatus) {
  TempDir dir("cli");
  WritePbmFile(dir / "in.pbm", {NoisePage(16, 4, 3)});
  WriteBytes(dir / "junk.bin", std::vector<uint8_t>(300, 0x55));
  // A 9999 by 9999 bitmap takes 1250 bytes a row, 12498750 in all, while two follow the header.
  // The claim must be checked against the file size.
  WriteBytes(dir / "huge.pbm",
             {'P', '4', ' ', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '\n', 0, 0});
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  // The rows with a and b expect status 2 and not 1 for files the test does not create, so options
  // are judged before inputs are opened. After "--" the word --to is a file name, which makes
  // three files. The last row has an empty message, which is found in any output, so only its
  // status counts; its eq.out is read after the loop.
  const Case cases[] = {
      {{"--help"}, 0, "usage: qfax"},
      {{}, 2, "give an input and an output"},
      {{"--frobnicate", "a", "b"}, 2, "unknown option '--frobnicate'"},
      {{"-c", "lzw", "a", "b"}, 2, "g3, g3-2d, g4, mh or none"},
      {{"--fill-order", "3", "a", "b"},
       2,
       "the fill order is a whole number from 1 to 2, not '3' (--fill-order)"},
      {{"--width", "-5", "a", "b"}, 2, "--width"},
      {{dir / "missing.pbm", dir / "x.tif"}, 1, "cannot open"},
      {{dir / "in.pbm", dir / "x.unknown"},
       2,
       "cannot tell the output kind from the extension (--to)"},
      {{dir / "in.pbm", "-"}, 2, "needs its kind given (--to)"},
      {{dir / "in.pbm", dir / "x.g4", "-c", "none"}, 1, "compression other than none"},
      {{"--tile", "100x16", "a", "b"}, 2, "multiples of 16"},
      {{dir / "in.pbm", dir / "x.pbm", "--tile", "64"}, 2, "TIFF output only"},
      {{dir / "junk.bin", dir / "x.pbm"}, 1, "not a kind of file qfax reads"},
      {{dir / "huge.pbm", dir / "x.tif"}, 1, "more than the 2 bytes after its header"},
      {{dir / "in.pbm", dir / "no" / "such" / "dir.tif"}, 1, "cannot create"},
      // A value may follow its option after '='.
      {{"--fill-order=3", "a", "b"}, 2, "not '3' (--fill-order)"},
      {{"--pages=", "a", "b"}, 2, "not '' (--pages)"},
      {{"--strict=1", "a", "b"}, 2, "--strict takes no value"},
      {{"-c=g4", "a", "b"}, 2, "unknown option '-c=g4'"},
      {{"--", "--to", "a", "b"}, 2, "too many files"},
      {{dir / "in.pbm", dir / "eq.out", "--to=pbm-plain", "--dpi=300"}, 0, ""},
  };
  for (const Case &c : cases) {
    // The row without arguments has no args[0] to name it by.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
    RunResult r = Qfax(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  const std::vector<uint8_t> plain = ReadBytes(dir / "eq.out");
  // The .out extension names no kind, so the P1 header shows that the value after the equals sign
  // in --to=pbm-plain was used.
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 3), "P1\n");
}

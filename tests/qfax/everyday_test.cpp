// The converter as people use it next to libtiff's and netpbm's tools: every
// TIFF compression, pipes, salvage of broken files, kept metadata, exit
// statuses, outputs that are never left half written, limits and memory.
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <functional>

using namespace qfaxtest;

namespace {

// Reads four bytes, lowest first, so 08 00 00 00 gives 8. The caller must make sure that at + 3 is
// inside the data.
uint32_t Get32(const std::vector<uint8_t> &d, size_t at) {
  // The top byte is widened to unsigned before the shift, because a value of 128 or more would
  // otherwise reach the sign bit of an int.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}
// Overwrites two bytes in place, lowest first, and drops higher bits: 34712 is stored as 98 87 in
// hexadecimal. The vector is not grown, so both positions must exist.
void Put16(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}
// The four-byte counterpart of Put16: 1 << 30 is stored as 00 00 00 40.
void Put32(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    d[at + i] = uint8_t(v >> (8 * i));
}

// The offsets of the image directories of a little-endian TIFF, in order.
std::vector<uint32_t> Directories(const std::vector<uint8_t> &d) {
  std::vector<uint32_t> out;
  // The offset of the first directory is at byte 4 of the file, and an offset of 0 ends the chain.
  // The limit on the count ends the walk if directories point back at each other.
  for (uint32_t at = Get32(d, 4); at != 0 && at + 2 < d.size() && out.size() < 100000;) {
    out.push_back(at);
    const uint16_t n = uint16_t(d[at] | d[at + 1] << 8);
    // A directory is a two-byte count, that many 12-byte entries, and the offset of the next one.
    // With 10 entries at offset 8, the next offset is read at 8 + 2 + 120 = 130.
    at = Get32(d, at + 2 + size_t(n) * 12);
  }
  return out;
}

// The entry of a tag in the directory at `ifd`.
size_t EntryAt(const std::vector<uint8_t> &d, uint32_t ifd, uint16_t tag) {
  const uint16_t n = uint16_t(d[ifd] | d[ifd + 1] << 8);
  for (uint16_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    // The first two bytes of an entry are its tag.
    if ((d[e] | d[e + 1] << 8) == tag)
      return e;
  }
  // This records a failure but lets the test go on, so the 0 returned is only a placeholder and
  // not the position of an entry.
  ADD_FAILURE() << "tag " << tag << " not in the directory at " << ifd;
  return 0;
}

// Replaces the value of a tag that holds a single number. An entry is a tag, a type, a count and a
// value at bytes 0, 2, 4 and 8. The type is set to 4, a 32-bit number, because the file may hold
// the tag as a 16-bit one, in which large values would not fit. The count is left as it is.
void SetLong(std::vector<uint8_t> &d, uint32_t ifd, uint16_t tag, uint32_t v) {
  const size_t e = EntryAt(d, ifd, tag);
  Put16(d, e + 2, 4);
  Put32(d, e + 8, v);
}

// The sizes grow from 100 x 40 to 152 x 68, so a list with a page missing or out of order cannot
// equal the expected one.
std::vector<Bitmap> FivePages() {
  std::vector<Bitmap> pages;
  for (int i = 0; i < 5; ++i)
    pages.push_back(NoisePage(100 + 13 * i, 40 + 7 * i, uint32_t(20 + i)));
  return pages;
}

// What libtiff sees in a TIFF: tiffcp to uncompressed, tifftopnm to PBM.
std::vector<Bitmap> LibtiffPixels(const TempDir &dir, const std::filesystem::path &tif) {
  // The two scratch names are fixed, so a second call in the same folder replaces the files of the
  // first.
  const auto plain = dir / "libtiff_plain.tif", pbm = dir / "libtiff.pbm";
  RunResult r = Shell("tiffcp -c none " + Quote(tif) + " " + Quote(plain) + " && tifftopnm " +
                      Quote(plain) + " > " + Quote(pbm));
  // A fatal check is not possible in a function that returns a value, so after a failure the
  // function still goes on to read the file.
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadPbmFile(pbm);
}

// Looks at the names directly inside the folder only; a caller interested in a subfolder has to
// pass that one.
bool HasTemporaryFiles(const std::filesystem::path &dir) {
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".qfax-") != std::string::npos)
      return true;
  return false;
}

} // namespace

TEST(QfaxTiff, ReadsPagesInEveryCompressionLibtiffWrites) {
  if (!RequireTool("tiffcp") || !RequireTool("pnmtotiff") || !RequireTool("pgmtopbm"))
    return;
  TempDir dir("compressions");
  // 203 pixels do not fill whole bytes or whole tiles: with 64-pixel tiles the fourth column holds
  // only 11 pixels of the page, and the rest must be cut off.
  const Bitmap page = NoisePage(203, 90, 31);
  WritePbmFile(dir / "page.pbm", {page});
  // The uncompressed file is the common source that tiffcp recodes below, so the cases differ only
  // in how the same pixels are stored.
  ASSERT_EQ(
      Shell("pnmtotiff -none " + Quote(dir / "page.pbm") + " > " + Quote(dir / "page.tif")).status,
      0);
  // Bilevel pages that libtiff decodes come back exactly and quietly.
  for (const char *args :
       {"-c lzw", "-c packbits", "-c zip", "-c none -f lsb2msb", "-c lzw -t -w 64 -l 32",
        "-c zip -r 7", "-B -c g4", "-B -c g3:2d -f lsb2msb", "-B -c lzw -t -w 32 -l 16"}) {
    SCOPED_TRACE(args);
    // Besides the compression, the options vary the bit order (-f), tiles (-t), rows per strip
    // (-r) and a big-endian file (-B). With -r 7 the 90 rows make 12 full strips and a last one of
    // 6 rows.
    RunResult r = Shell(std::string("tiffcp ") + args + " " + Quote(dir / "page.tif") + " " +
                        Quote(dir / "in.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = Qfax({dir / "in.tif", dir / "out.pbm", "--dpi", "200"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == std::vector<Bitmap>{page});
  }
  // Grey and colour pages are thresholded like netpbm's fixed threshold.
  ASSERT_EQ(Shell("pgmramp -diagonal 257 61 > " + Quote(dir / "ramp.pgm")).status, 0);
  // Colouring the ramp with white gives equal red, green and blue values, so the PPM holds the
  // same greys as the PGM, and one reference made from the PGM serves for both.
  ASSERT_EQ(
      Shell("pgmtoppm white " + Quote(dir / "ramp.pgm") + " > " + Quote(dir / "ramp.ppm")).status,
      0);
  struct Grey {
    const char *source, *tiffArgs, *threshold;
  };
  // The threshold stays a string because it is used both as a command line argument and in the
  // expected message.
  for (const Grey &g : {Grey{"ramp.pgm", "-lzw", "50"}, Grey{"ramp.pgm", "-packbits", "30"},
                        Grey{"ramp.ppm", "-lzw", "50"}, Grey{"ramp.ppm", "-none", "70"}}) {
    SCOPED_TRACE(std::string(g.source) + " " + g.tiffArgs + " at " + g.threshold + "%");
    ASSERT_EQ(Shell(std::string("pnmtotiff ") + g.tiffArgs + " " + Quote(dir / g.source) + " > " +
                    Quote(dir / "grey.tif") + " 2>/dev/null")
                  .status,
              0);
    RunResult r = Qfax({dir / "grey.tif", dir / "grey.pbm", "--threshold", g.threshold});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("made black and white at " + std::string(g.threshold) + "%"),
              std::string::npos)
        << r.output;
    // The first digit selects the fraction that pgmtopbm wants, and anything other than 5 or 3
    // becomes 0.7. A new percentage in the list above needs a branch here.
    const std::string value = g.threshold[0] == '5' ? "0.5" : g.threshold[0] == '3' ? "0.3" : "0.7";
    ASSERT_EQ(Shell("pgmtopbm -threshold -value " + value + " " + Quote(dir / "ramp.pgm") + " > " +
                    Quote(dir / "expected.pbm"))
                  .status,
              0);
    const std::vector<Bitmap> got = ReadPbmFile(dir / "grey.pbm");
    const std::vector<Bitmap> expected = ReadPbmFile(dir / "expected.pbm");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(expected.size(), 1u);
    // The comparison below uses one index for both images, so they must agree in shape before it
    // starts.
    ASSERT_EQ(got[0].width, expected[0].width);
    // Grey values right at the threshold may round either way.
    size_t differ = 0;
    for (size_t i = 0; i < got[0].px.size(); ++i)
      differ += got[0].px[i] != expected[0].px[i];
    // One per cent of the 257 x 61 ramp is 156 pixels.
    EXPECT_LE(differ, got[0].px.size() / 100) << differ << " pixels differ";
    // Two images without a single black pixel would agree perfectly, so some black is required.
    EXPECT_GT(std::count(got[0].px.begin(), got[0].px.end(), 1), 0);
  }
}

TEST(QfaxTiff, KeepsResolutionOrientationPageNumbersAndFaxTags) {
  if (!RequireTool("tiffset") || !RequireTool("tiffinfo"))
    return;
  TempDir dir("metadata");
  WritePbmFile(dir / "in.pbm", {NoisePage(64, 20, 5)});
  // The tiffset strings are a tag number followed by its value, and expected holds pieces of what
  // tiffinfo prints for the converted file.
  struct Case {
    const char *name;
    std::vector<std::string> tiffset; // each a tiffset -s argument list
    std::vector<const char *> expected;
  };
  const Case cases[] = {
      {"unitless fax aspect", {"296 1", "282 204", "283 98"}, {"Resolution: 204, 98 (unitless)"}},
      {"centimetres", {"296 3", "282 80.5", "283 38.5"}, {"Resolution: 80.5, 38.5 pixels/cm"}},
      {"orientation", {"274 4"}, {"Orientation: row 0 bottom, col 0 lhs"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The source is written anew for each case, so tags set by an earlier case do not carry over.
    ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.tif", "-c", "g3"}).status, 0);
    for (const std::string &s : c.tiffset)
      ASSERT_EQ(Shell("tiffset -s " + s + " " + Quote(dir / "in.tif")).status, 0) << s;
    // The copy is made once in a fax coding and once uncompressed, because the metadata must not
    // depend on how the pixels are stored.
    for (const char *coding : {"g4", "none"}) {
      RunResult r = Qfax({dir / "in.tif", dir / "out.tif", "-c", coding});
      ASSERT_EQ(r.status, 0) << r.output;
      const std::string info = TiffInfo(dir / "out.tif");
      for (const char *e : c.expected)
        EXPECT_NE(info.find(e), std::string::npos) << coding << ": " << e << " in\n" << info;
    }
  }
  // Page numbers of a multi-page file, and the fax tags of clean and damaged pages.
  WritePbmFile(dir / "three.pbm",
               {NoisePage(64, 20, 1), NoisePage(64, 20, 2), NoisePage(64, 20, 3)});
  ASSERT_EQ(Qfax({dir / "three.pbm", dir / "three.tif"}).status, 0);
  RunResult r = Qfax({dir / "three.tif", dir / "copy.tif", "-c", "g3-2d"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::string info = TiffInfo(dir / "copy.tif");
  // Page numbers in the file count from 0 while the total is a plain count, so the first and last
  // of three pages read 0-3 and 2-3.
  for (const char *e : {"Page Number: 0-3", "Page Number: 2-3", "Fax Data: clean"})
    EXPECT_NE(info.find(e), std::string::npos) << e << " in\n" << info;

  // A strip that claims more bytes than the file holds is damage qfax itself sees.
  std::vector<uint8_t> bytes = ReadBytes(dir / "three.tif");
  // Tag 279 is the byte count of the strip, and 1 << 30 is far more than the small file holds.
  // Only the first page is changed, which is why the conversion below selects page 1.
  SetLong(bytes, Directories(bytes)[0], 279, 1u << 30);
  WriteBytes(dir / "damaged.tif", bytes);
  r = Qfax({dir / "damaged.tif", dir / "copy.tif", "--pages", "1"});
  // The page is still written despite the damage, and its fax tag has to pass the fact on to
  // whoever reads the copy.
  ASSERT_EQ(r.status, 3) << r.output;
  info = TiffInfo(dir / "copy.tif");
  EXPECT_NE(info.find("Fax Data: uncorrected errors"), std::string::npos) << info;
}

TEST(QfaxStreams, DashIsStandardInputAndOutputInAShellPipeline) {
  if (!RequireTool("pamtopnm"))
    return;
  TempDir dir("pipes");
  const Bitmap page = SamplePage();
  WritePbmFile(dir / "in.pbm", {page});
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.tif"}).status, 0);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.g3"}).status, 0);
  const std::string q = Quote(QFX_QFAX_PATH), w = std::to_string(page.width),
                    h = std::to_string(page.height);
  const std::string out = Quote(dir / "out.pbm");
  // The four lines cover a measured stream from a pipe, a TIFF from a pipe, a TIFF passed between
  // two runs, and a raw stream passed between two runs. A dash as output has no extension, so --to
  // goes with it. The raw stream carries no description, so the second run is given its format,
  // width and height.
  const std::string pipelines[] = {
      "cat " + Quote(dir / "in.g3") + " | " + q + " --height " + h + " - " + out,
      "cat " + Quote(dir / "in.tif") + " | " + q + " --to pbm - - | pamtopnm > " + out,
      q + " --to tiff " + Quote(dir / "in.pbm") + " - | " + q + " - " + out,
      "cat " + Quote(dir / "in.pbm") + " | " + q + " -c g4 --to raw - - | " + q +
          " --format g4 --width " + w + " --height " + h + " --to pbm-plain - - > " + out,
  };
  for (const std::string &p : pipelines) {
    SCOPED_TRACE(p);
    // The output of the previous pipeline is removed, since one that wrote nothing could otherwise
    // pass on the old file.
    std::filesystem::remove(dir / "out.pbm");
    // Without pipefail the status would be that of the last command only, and a failing qfax at
    // the front would go unnoticed. The pipeline is quoted once more because it is a single
    // argument to bash.
    RunResult r = Shell("bash -o pipefail -c " + Quote(p));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == std::vector<Bitmap>{page});
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));
  }
}

TEST(QfaxSalvage, BrokenPagesAreLeftOutOneByOne) {
  TempDir dir("salvage");
  const std::vector<Bitmap> pages = FivePages();
  WritePbmFile(dir / "five.pbm", pages);
  ASSERT_EQ(Qfax({dir / "five.pbm", dir / "five.tif"}).status, 0);
  // Kept unchanged: each case patches its own copy, so the damage does not add up.
  const std::vector<uint8_t> good = ReadBytes(dir / "five.tif");
  const std::vector<uint32_t> dirs = Directories(good);
  // This is fatal because the patches index up to dirs[4].
  ASSERT_EQ(dirs.size(), 5u);
  using Patch = std::function<void(std::vector<uint8_t> &)>;
  struct Case {
    const char *name;
    Patch patch;
    std::vector<size_t> kept; // pages (from 0) that come through
    const char *message;
    const char *summary; // what the last line says is missing
  };
  // The cut leaves the count of the fourth directory and 4 bytes of its first 12-byte entry, so
  // the chain breaks there and page 5 is lost with page 4. The other three patches keep the chain
  // whole, so only the patched page may be missing. The compression is written at entry + 8, where
  // the value is stored.
  const Case cases[] = {
      {"cut inside the fourth directory",
       [&](auto &d) { d.resize(dirs[3] + 6); },
       {0, 1, 2},
       "page 4 and any after it cannot be read",
       "nothing from page 4 on could be read"},
      {"second page in a compression nothing decodes",
       [&](auto &d) { Put16(d, EntryAt(d, dirs[1], 259) + 8, 34712); },
       {0, 2, 3, 4},
       "page 2 uses compression 34712",
       "page 2 left out"},
      {"third page over the page limit",
       [&](auto &d) {
         // The height (257) and the rows per strip (278) are raised together, so the page still
         // claims to be one strip and is refused for its size, not for a strip count that does not
         // fit.
         SetLong(d, dirs[2], 257, 60000000);
         SetLong(d, dirs[2], 278, 60000000);
       },
       {0, 1, 3, 4},
       "page 3: a page of",
       "page 3 left out"},
      {"last strip past the end of the file",
       [&](auto &d) { SetLong(d, dirs[4], 273, 1u << 30); },
       {0, 1, 2, 3},
       "page 5 is damaged: its data would start at byte",
       "page 5 left out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    c.patch(bad);
    WriteBytes(dir / "bad.tif", bad);
    RunResult r = Qfax({dir / "bad.tif", dir / "out.pbm"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The newline belongs to the text looked for, so the summary must end there and cannot go on
    // to name further pages.
    EXPECT_NE(r.output.find(std::string("out.pbm is incomplete: ") + c.summary + "\n"),
              std::string::npos)
        << r.output;
    r = Qfax({"info", dir / "bad.tif"});
    EXPECT_EQ(r.status, 3) << r.output;
    std::vector<Bitmap> expected;
    for (size_t k : c.kept)
      expected.push_back(pages[k]);
    // The file is compared before the removal below, and what was kept must be in its original
    // order.
    EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == expected);
    // --strict writes nothing.
    std::filesystem::remove(dir / "out.pbm");
    r = Qfax({dir / "bad.tif", dir / "out.pbm", "--strict"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pbm"));
  }
}

TEST(QfaxExitStatus, EachOutcomeHasItsStatus) {
  TempDir dir("status");
  WritePbmFile(dir / "a.pbm", {NoisePage(40, 20, 1)});
  WritePbmFile(dir / "page.pbm", {SamplePage()});
  ASSERT_EQ(Qfax({dir / "page.pbm", dir / "page.g4"}).status, 0);
  std::vector<uint8_t> cut = ReadBytes(dir / "page.g4");
  // Half of a headerless stream, which converts with damage when the size is given.
  cut.resize(cut.size() / 2);
  WriteBytes(dir / "cut.g4", cut);
  WriteBytes(dir / "broken.pbm", {'P', '4', '\n', '9', ' ', '9', '\n', 1});
  const std::vector<std::string> cutArgs = {"--format", "g4",       "--width",
                                            "1728",     "--height", "1100"};
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
  };
  // Takes its first list by value, so the caller's list stays as it was, and returns it with the
  // others appended.
  auto with = [](std::vector<std::string> a, const std::vector<std::string> &more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The same cut stream gives 3 by itself and 1 with --strict. In a batch one damaged file raises
  // the status to 3, while one failed file makes it 1 even though another was converted.
  const Case cases[] = {
      {"clean", {dir / "a.pbm", dir / "x.tif"}, 0},
      {"missing input", {dir / "none.pbm", dir / "x.tif"}, 1},
      {"unreadable input", {dir / "broken.pbm", dir / "x.tif"}, 1},
      {"unknown option", {"--bogus", dir / "a.pbm", dir / "x.tif"}, 2},
      {"output kind not told", {dir / "a.pbm", dir / "x.what"}, 2},
      {"standard output without --to", {dir / "a.pbm", "-"}, 2},
      {"bad page list", {"--pages", "5-2", dir / "a.pbm", dir / "x.tif"}, 2},
      {"damaged data", with({dir / "cut.g4", dir / "x.pbm"}, cutArgs), 3},
      {"damaged data, --strict", with({dir / "cut.g4", dir / "x.pbm", "--strict"}, cutArgs), 1},
      {"batch, all clean", {"--batch", "-o", dir / "b1", dir / "a.pbm"}, 0},
      {"batch, one damaged",
       with({"--batch", "-o", dir / "b2", "--to", "pbm", dir / "cut.g4"}, cutArgs), 3},
      {"batch, one failed", {"--batch", "-o", dir / "b3", dir / "a.pbm", dir / "broken.pbm"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Qfax(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
  }
  const std::string help = Qfax({"--help"}).output;
  // The help has to list the statuses that the table above checks, so a change to their meaning
  // needs both places updated.
  for (const char *line :
       {"0  every page", "1  a conversion failed", "2  usage error", "3  converted"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
}

TEST(QfaxOutput, NoPartialFileIsEverLeftUnderTheOutputName) {
  TempDir dir("atomic");
  // Uncompressed, this page takes 216 bytes a row for 800 rows, 172800 in all, so the 4 KiB limit
  // is hit well before the end.
  const Bitmap big = NoisePage(1728, 800, 9);
  WritePbmFile(dir / "big.pbm", {big});
  WritePbmFile(dir / "small.pbm", {NoisePage(30, 10, 2)});
  // Good files are put under the output names first, so the test can tell an output left alone
  // from one that was replaced or cut short.
  ASSERT_EQ(Qfax({dir / "small.pbm", dir / "out.tif"}).status, 0);
  ASSERT_EQ(Qfax({dir / "small.pbm", dir / "out.pdf"}).status, 0);
  const std::vector<uint8_t> before = ReadBytes(dir / "out.tif");
  const std::vector<uint8_t> beforePdf = ReadBytes(dir / "out.pdf");

  // A write that fails part-way (here: a file size limit of 4 KiB), in TIFF
  // and in PDF, whose file is written on a thread of its own.
  RunResult r = Shell("ulimit -f 8; " + Quote(QFX_QFAX_PATH) + " -c none " +
                      Quote(dir / "big.pbm") + " " + Quote(dir / "out.tif"));
  // Going over the limit raises a signal whose default action ends the process. A plain status of
  // 1 therefore needs the failed write to be handled as an error.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(ReadBytes(dir / "out.tif") == before);
  r = Shell("ulimit -f 8; " + Quote(QFX_QFAX_PATH) + " -c none " + Quote(dir / "big.pbm") + " " +
            Quote(dir / "out.pdf"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
  EXPECT_TRUE(ReadBytes(dir / "out.pdf") == beforePdf);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));

  // Interrupted while it waits for its input: the output's temporary file
  // exists, and goes with the signal.
  if (Shell("mkfifo " + Quote(dir / "fifo")).status == 0) {
    // A shell without job control starts background commands with the interrupt signal ignored, so
    // the INT pass works only if qfax sets a handler of its own.
    for (const char *sig : {"TERM", "INT"}) {
      SCOPED_TRACE(sig);
      // Nothing writes to the fifo, so qfax waits. The loop polls for its temporary file up to 100
      // times at 0.05 seconds, about 5 seconds, then prints how many there are before sending the
      // signal. Without the polling the signal could arrive before the file exists and the cleanup
      // would not be tested.
      r = Shell("cd " + Quote(dir.path()) + " && { " + Quote(QFX_QFAX_PATH) +
                " fifo out.tif & pid=$!; for i in $(seq 100); do ls -a | grep -q qfax- && break; "
                "sleep 0.05; done; ls -a | grep -c qfax-; kill -" +
                sig + " $pid; wait $pid; echo status=$?; }");
      // The count comes first in the output, and including the newline rules out numbers such as
      // 10.
      EXPECT_EQ(r.output.substr(0, 2), "1\n") << "no temporary file seen:\n" << r.output;
      EXPECT_NE(r.output.find("status=1"), std::string::npos) << r.output; // 130 or 143
      EXPECT_TRUE(ReadBytes(dir / "out.tif") == before);
      EXPECT_FALSE(HasTemporaryFiles(dir.path()));
    }
  }

  // In a batch, an output that cannot be written does not stop the others.
  std::filesystem::create_directories(dir / "batch" / "big.tif");
  // A folder already has the name big.tif, so the output for the first input cannot be put in
  // place, while the second has nothing in its way.
  r = Qfax({"--batch", "--to", "tiff", "-o", dir / "batch", dir / "big.pbm", dir / "small.pbm"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("1 of 2 file(s) failed"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "batch" / "big.tif"));
  ASSERT_EQ(Qfax({dir / "batch" / "small.tif", dir / "back.pbm"}).status, 0);
  EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == ReadPbmFile(dir / "small.pbm"));
  // The output that failed must not leave its temporary file in the batch folder either.
  EXPECT_FALSE(HasTemporaryFiles(dir / "batch"));
}

TEST(QfaxLimits, HostileSizesAndNamesAreRefusedWithAReason) {
  TempDir dir("limits");
  // One byte is written only to create the file; the next line extends it to 1536 MiB, past the
  // 1024 MiB limit, without filling the disk.
  WriteBytes(dir / "huge.g3", {0});
  std::filesystem::resize_file(dir / "huge.g3", uint64_t(3) << 29); // 1.5 GiB, sparse
  WritePbmFile(dir / "a.pbm", {NoisePage(40, 20, 1)});
  ASSERT_EQ(Qfax({dir / "a.pbm", dir / "a.g3"}).status, 0);
  // The bytes FF and FE do not occur in valid UTF-8. The content is a copy of a good stream, so
  // the name is the only reason to refuse it.
  const std::string badName = (dir / "bad").string() + "\xff\xfe.g3";
  std::filesystem::copy_file(dir / "a.g3", badName);
  const std::filesystem::path fixtures =
      std::filesystem::path(QFX_SOURCE_DIR) / "tests" / "fixtures" / "qfax";
  struct Case {
    std::string input;
    const char *message;
  };
  const Case cases[] = {
      {(dir / "huge.g3").string(), "larger than the 1024 MiB qfax reads"},
      {badName, "not valid UTF-8"},
      // Tiles far taller than their one-row page.
      {(fixtures / "tiles_1e6_rows_tall.tif").string(), "1000000 rows tall (TileLength)"},
      {(fixtures / "tiles_3e5_rows_2e5_wide.tif").string(), "300000 rows tall (TileLength)"},
      // 61185 samples per pixel: one strip would decode to 31 GB.
      {(fixtures / "colour_strip_31g.tif").string(), "more than the 1024 MiB qfax decodes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    long peak = 0;
    EXPECT_EQ(QfaxPeakMemory({c.input, (dir / "out.pbm").string()}, peak), 1);
    // The limit is 200 MiB, well below the sizes these files claim, so they have to be refused
    // before memory is set aside for them.
    EXPECT_LT(peak, 200 * 1024) << "KiB";
    // The run that measures memory returns only a status and the peak, so a second one is needed
    // for the message.
    RunResult r = Qfax({c.input, dir / "out.pbm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

namespace {

// p1.tif, p2.tif, p4.tif ... up to `pages` pages of the sample page in dir,
// each file the one before twice over (tiffcp).
void WriteDoubledSamplePages(const TempDir &dir, int pages) {
  // The fatal checks in this function leave only the function itself, so callers must look at
  // HasFatalFailure before using the files.
  WritePbmFile(dir / "page.pbm", {SamplePage()});
  ASSERT_EQ(Qfax({dir / "page.pbm", dir / "p1.tif"}).status, 0);
  // Doubling reaches 1024 pages in ten tiffcp runs. Only files with a power of two in their name
  // are made, so callers can ask for p32.tif but not p100.tif.
  for (int n = 1; n < pages; n *= 2)
    ASSERT_EQ(Shell("tiffcp " + Quote(dir / ("p" + std::to_string(n) + ".tif")) + " " +
                    Quote(dir / ("p" + std::to_string(n) + ".tif")) + " " +
                    Quote(dir / ("p" + std::to_string(2 * n) + ".tif")))
                  .status,
              0);
}

} // namespace

TEST(QfaxMemory, PeakMemoryDoesNotGrowWithThePageCount) {
  QFAX_SKIP_UNDER_ASAN();
  if (!RequireTool("tiffcp"))
    return;
  TempDir dir("memory");
  WriteDoubledSamplePages(dir, 1024);
  if (HasFatalFailure())
    return;
  long peak32 = 0, peak1024 = 0;
  ASSERT_EQ(QfaxPeakMemory({(dir / "p32.tif").string(), (dir / "o32.tif").string()}, peak32), 0);
  // The longer run also recodes to g3, so pages must be decoded and coded again.
  ASSERT_EQ(QfaxPeakMemory({(dir / "p1024.tif").string(), (dir / "o1024.tif").string(), "-c", "g3"},
                           peak1024),
            0);
  EXPECT_LT(peak1024, 100 * 1024) << "KiB for 1024 pages";
  // 32 times as many pages may cost at most 8 MiB more. Comparing two runs separates growth with
  // the page count from what the program needs in any case.
  EXPECT_LT(peak1024, peak32 + 8 * 1024) << "KiB for 1024 pages against " << peak32 << " for 32";
  // And the pages all came through.
  RunResult r = Qfax({"info", dir / "o1024.tif"});
  // A low peak would prove little if pages had been dropped, so they are counted too.
  EXPECT_NE(r.output.find("pages:        1024"), std::string::npos) << r.output.substr(0, 400);
}

// Reading a PDF page after page keeps none of the earlier pages' data: the
// file is read as it is needed, never whole.
TEST(QfaxMemory, PdfInputDoesNotGrowWithThePageCount) {
  QFAX_SKIP_UNDER_ASAN();
  if (!RequireTool("tiffcp"))
    return;
  TempDir dir("memory_pdf");
  WriteDoubledSamplePages(dir, 2048);
  if (HasFatalFailure())
    return;
  long peak32 = 0, peak2048 = 0;
  // Both counts are powers of two, as the helper makes no others. The larger comes last because
  // both runs write out.tif and the page count below is read from it.
  for (int n : {32, 2048}) {
    const std::string pdf = (dir / ("p" + std::to_string(n) + ".pdf")).string();
    ASSERT_EQ(Qfax({dir / ("p" + std::to_string(n) + ".tif"), pdf}).status, 0);
    // The conditional picks one of the two variables itself, so the measured value is stored in it
    // directly.
    ASSERT_EQ(QfaxPeakMemory({pdf, (dir / "out.tif").string()}, n == 32 ? peak32 : peak2048), 0);
  }
  EXPECT_LT(peak2048, 48 * 1024) << "KiB for 2048 pages";
  // The margin is 24 MiB for 64 times as many pages, on top of the fixed limit of 48 MiB above.
  EXPECT_LT(peak2048, peak32 + 24 * 1024) << "KiB for 2048 pages against " << peak32 << " for 32";
  RunResult r = Qfax({"info", dir / "out.tif"});
  EXPECT_NE(r.output.find("pages:        2048"), std::string::npos) << r.output.substr(0, 400);
}

TEST(QfaxOptions, PagesRowsPerStripAndStretch) {
  TempDir dir("options");
  const std::vector<Bitmap> pages = FivePages();
  WritePbmFile(dir / "five.pbm", pages);
  ASSERT_EQ(Qfax({dir / "five.pbm", dir / "five.tif"}).status, 0);
  // The list counts pages from 1, as on the command line, and kept counts them from 0, as indexes
  // into pages.
  struct Selection {
    const char *list;
    std::vector<size_t> kept;
  };
  // "4-" runs to the last page, and a page named twice, as in "1,1,3", comes through once.
  for (const Selection &s :
       {Selection{"2-3,5", {1, 2, 4}}, Selection{"4-", {3, 4}}, Selection{"1,1,3", {0, 2}}}) {
    SCOPED_TRACE(s.list);
    RunResult r = Qfax({dir / "five.tif", dir / "some.pbm", "--pages", s.list});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<Bitmap> expected;
    for (size_t k : s.kept)
      expected.push_back(pages[k]);
    EXPECT_TRUE(ReadPbmFile(dir / "some.pbm") == expected);
  }

  // A condition and not an early return, because the --stretch part below can be checked without
  // these tools.
  if (RequireTool("tiffinfo") && RequireTool("tiffcp") && RequireTool("tifftopnm")) {
    const Bitmap page = SamplePage();
    WritePbmFile(dir / "page.pbm", {page});
    // The 1100 rows make 17 strips of 64 and a last one of 12, so strip boundaries and a short
    // strip are both covered.
    for (const char *coding : {"g4", "g3-2d", "mh", "none"}) {
      SCOPED_TRACE(coding);
      RunResult r =
          Qfax({dir / "page.pbm", dir / "strips.tif", "-c", coding, "--rows-per-strip", "64"});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_NE(TiffInfo(dir / "strips.tif").find("Rows/Strip: 64"), std::string::npos);
      // The strips are read by libtiff as well as by qfax, since a mistake shared by writer and
      // reader would cancel out in a round trip through qfax alone.
      EXPECT_TRUE(LibtiffPixels(dir, dir / "strips.tif") == std::vector<Bitmap>{page});
      r = Qfax({dir / "strips.tif", dir / "back.pbm"});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{page});
    }
  }

  // --stretch doubles the rows of a 204 x 98 page and only of such a page.
  const Bitmap small = NoisePage(50, 12, 4);
  WritePbmFile(dir / "small.pbm", {small});
  // Starts without pixels at twice the height, and the loop appends each source row two times,
  // giving 50 x 24 from 50 x 12.
  Bitmap doubled{small.width, small.height * 2, {}};
  for (int y = 0; y < small.height; ++y)
    for (int k = 0; k < 2; ++k)
      doubled.px.insert(doubled.px.end(), small.px.begin() + y * small.width,
                        small.px.begin() + (y + 1) * small.width);
  struct Stretch {
    const char *dpi;
    bool doubles;
  };
  // The second case is already at 196 lines per inch and must pass through unchanged.
  for (const Stretch &s : {Stretch{"204,98", true}, Stretch{"204,196", false}}) {
    SCOPED_TRACE(s.dpi);
    ASSERT_EQ(Qfax({dir / "small.pbm", dir / "fine.tif", "--dpi", s.dpi}).status, 0);
    ASSERT_EQ(Qfax({dir / "fine.tif", dir / "tall.tif", "--stretch"}).status, 0);
    ASSERT_EQ(Qfax({dir / "tall.tif", dir / "tall.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "tall.pbm") == std::vector<Bitmap>{s.doubles ? doubled : small});
    if (RequireTool("tiffinfo")) {
      // Both cases end at 204 x 196: the first because doubling its rows also doubles 98 to 196,
      // the second because nothing was done.
      EXPECT_NE(TiffInfo(dir / "tall.tif").find("Resolution: 204, 196 pixels/inch"),
                std::string::npos);
    }
  }
}

TEST(QfaxHeaderless, SizeOptionsFixOnlyWhatTheyNameAndStreamsGetTheFaxResolution) {
  TempDir dir("headerless_options");
  const Bitmap page = SamplePage(); // 1728 wide
  WritePbmFile(dir / "page.pbm", {page});
  const std::string h = std::to_string(page.height);
  ASSERT_EQ(Qfax({dir / "page.pbm", dir / "page.g4"}).status, 0);
  ASSERT_EQ(Qfax({dir / "page.pbm", dir / "page2d.g3", "-c", "g3-2d"}).status, 0);
  // 1216 is a width the reader has to find by itself in the cases that give no --width.
  const Bitmap narrow = NoisePage(1216, 50, 3);
  WritePbmFile(dir / "narrow.pbm", {narrow});
  ASSERT_EQ(Qfax({dir / "narrow.pbm", dir / "narrow.g4"}).status, 0);
  // The same page as libtiff codes it, least significant bit first.
  const bool haveTiffcp = RequireTool("tiffcp") && RequireTool("pnmtotiff");
  if (haveTiffcp) {
    ASSERT_EQ(Shell("pnmtotiff -none -miniswhite " + Quote(dir / "narrow.pbm") + " > " +
                    Quote(dir / "narrow_plain.tif") + " && tiffcp -c g4 -f lsb2msb " +
                    Quote(dir / "narrow_plain.tif") + " " + Quote(dir / "narrow_theirs.tif"))
                  .status,
              0);
    // Its one strip as a headerless stream.
    const std::vector<uint8_t> tif = ReadBytes(dir / "narrow_theirs.tif");
    const uint32_t ifd = Directories(tif)[0];
    // The value field is used directly as an offset, and the length below as a byte count. That
    // holds only for a page in one strip; with more, the field would point to a list.
    const uint32_t at = Get32(tif, EntryAt(tif, ifd, 273) + 8);
    const uint32_t n = Get32(tif, EntryAt(tif, ifd, 279) + 8);
    // The sum is made in 64 bits so that it cannot wrap, and it is checked before the strip is cut
    // out.
    ASSERT_LE(uint64_t(at) + n, tif.size());
    WriteBytes(dir / "narrow_theirs.g4",
               std::vector<uint8_t>(tif.begin() + at, tif.begin() + at + n));
  }
  struct Case {
    const char *name;
    std::vector<std::string> args;
    // Points to one of the bitmaps above, which outlive the table.
    const Bitmap *expected;
    const char *message;
  };
  // A message in these cases is a note beside a successful conversion: it tells the user which
  // width was assumed. The empty one is found in any output, so that case is judged by its pixels.
  std::vector<Case> cases = {
      {"g4 without --width",
       {dir / "page.g4", "--format", "g4", "--height", h},
       &page,
       "a g4 stream of 1728 pixels per row"},
      {"g4 of another usual width",
       {dir / "narrow.g4", "--format", "g4", "--height", "50"},
       &narrow,
       "a g4 stream of 1216 pixels per row"},
      {"--height alone on a two-dimensional stream", {dir / "page2d.g3", "--height", h}, &page, ""},
      {"--height alone on a g4 stream", {dir / "page.g4", "--height", h}, &page, "1728 pixels"},
  };
  if (haveTiffcp)
    cases.push_back({"g4 from libtiff, least significant bit first",
                     {dir / "narrow_theirs.g4", "--format", "g4", "--height", "50", "--lsb"},
                     &narrow,
                     "a g4 stream of 1216 pixels per row"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // The cases list the input first and then the options, so the output name goes in at position
    // 1.
    args.insert(args.begin() + 1, (dir / "back.tif").string());
    RunResult r = Qfax(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    ASSERT_EQ(Qfax({dir / "back.tif", dir / "back.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{*c.expected});
    // The sample's 1100 rows are a page at 98 lines per inch.
    if (RequireTool("tiffinfo") && c.expected->width == 1728) {
      // 1100 rows at 98 lines per inch are about 11.2 inches, a page length, while at 196 they
      // would be half of that.
      EXPECT_NE(TiffInfo(dir / "back.tif").find("Resolution: 204, 98 pixels/inch"),
                std::string::npos);
    }
  }
  // A g4 stream at a width it was not coded at: damage, said as such.
  RunResult r = Qfax({dir / "page.g4", dir / "x.pbm", "--format", "g4", "--width", "1000"});
  // The stream was coded at 1728 pixels per row, so reading it at 1000 goes wrong, but an output
  // is still made and the status is 3.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("damaged coded data"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("format 68"), std::string::npos)
      << "codings are named as the user writes them";
}

TEST(QfaxBatch, ParallelJobsGiveTheSameOutputsAndMessagesInOrder) {
  TempDir dir("parallel");
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    const auto in = dir / ("in" + std::to_string(i) + ".pbm");
    WritePbmFile(in, {NoisePage(300 + i, 200, uint32_t(i))});
    inputs.push_back(in.string());
  }
  // Replaces the sixth input, which is already in the list, with a bitmap that holds 1 of its 18
  // bytes.
  WriteBytes(dir / "in5.pbm", {'P', '4', '\n', '9', ' ', '9', '\n', 1}); // fails
  std::string serialMessages;
  for (const char *jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // Each pass writes to a folder named after its job count, out1 or out4, so the outputs of both
    // are there to compare at the end.
    std::vector<std::string> args = {
        "--batch", "--to", "tiff", "--progress",
        "-j",      jobs,   "-o",   (dir / ("out" + std::string(jobs))).string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = Qfax(args);
    EXPECT_EQ(r.status, 1) << r.output;
    // The progress lines ("qfax: 3/12 files, 3 pages, ...") follow the clock; the
    // other messages must not.
    std::string messages, text;
    std::istringstream lines(r.output);
    size_t progressLines = 0;
    while (std::getline(lines, text)) {
      // Lines are told apart by the words " files, ", so another message containing them would be
      // left out of the comparison.
      const bool progress = text.find(" files, ") != std::string::npos;
      progressLines += progress;
      if (!progress)
        messages += text + "\n";
    }
    EXPECT_GE(progressLines, 2u) << "--progress shows the line: " << r.output;
    // 12 files are finished but only 11 pages written, as the broken input counts as a file and
    // gives no page.
    EXPECT_NE(r.output.find("qfax: 12/12 files, 11 pages"), std::string::npos) << r.output;
    // The folder name is the one intended difference between the passes. out1 and out4 are both
    // four characters long and become outN, which the search cannot match again, so the loop ends.
    for (size_t at; (at = messages.find("out" + std::string(jobs))) != std::string::npos;)
      messages.replace(at, 4, "outN");
    // The pass with one job has to come first in the list, because its messages are the reference
    // for the other.
    if (*jobs == '1') {
      serialMessages = messages;
    } else {
      EXPECT_EQ(messages, serialMessages);
    }
  }
  for (int i = 0; i < 12; ++i) {
    const std::string name = "in" + std::to_string(i) + ".tif";
    EXPECT_EQ(std::filesystem::exists(dir / "out1" / name), i != 5);
    // The files are compared byte for byte and not just by their pixels, so the number of jobs
    // must not show in them at all.
    EXPECT_TRUE(ReadBytes(dir / "out1" / name) == ReadBytes(dir / "out4" / name)) << name;
  }
}

TEST(QfaxInfo, ContainersAreDescribedInPlainWords) {
  if (!RequireTool("tiffcp") || !RequireTool("tiffset") || !RequireTool("pnmtotiff"))
    return;
  TempDir dir("info_words");
  WritePbmFile(dir / "in.pbm", {NoisePage(64, 40, 1), NoisePage(64, 40, 2)});
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "fax.tif", "-c", "g3-2d", "--fill-order", "2"}).status, 0);
  // Only the unit is changed to centimetres. The stored numbers stay at 200, which is why the text
  // below says 200 pixels per centimetre.
  ASSERT_EQ(Shell("tiffset -s 296 3 " + Quote(dir / "fax.tif")).status, 0);
  // A page of 64 x 40 needs two columns and two rows of 32 x 32 tiles, the four that the
  // description must report.
  ASSERT_EQ(
      Shell("tiffcp -c lzw -t -w 32 -l 32 " + Quote(dir / "fax.tif") + " " + Quote(dir / "lzw.tif"))
          .status,
      0);
  // Both files are described in one run, so the texts below may come from either: the fax coding
  // and strip from the first, LZW and tiles from the second.
  RunResult r = Qfax({"info", dir / "fax.tif", dir / "lzw.tif"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *text :
       {"kind:         TIFF file", "pages:        2", "size:         64 x 40 pixels",
        "resolution:   200 x 200 pixels per centimetre", "g3-2d (CCITT Group 3, two-dimensional)",
        "least significant bit first", "photometric:  min-is-white", "1 strip(s) of 40 rows",
        "orientation:  rows top to bottom, columns left to right", "compression:  LZW",
        "4 tile(s) of 32 x 32"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;
  EXPECT_EQ(r.output.find("fltInfo"), std::string::npos) << r.output;

  // Files of other kinds are named as what they are: those qfax does not read
  // are refused by name, and PNG and PDF files cut short after their header
  // are read as such and found unreadable.
  struct Other {
    const char *file;
    std::vector<uint8_t> bytes;
    const char *converting; // in the message of a conversion
    const char *info;       // in what `qfax info` says
  };
  // Only the first bytes of each kind are given, enough to recognise it and too few to read an
  // image from.
  const Other others[] = {
      {"x.png",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13},
       "unreadable PNG",
       "kind:         PNG image"},
      {"x.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, "JPEG image", "JPEG image"},
      {"x.pdf",
       {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'},
       "unreadable PDF",
       "kind:         PDF file"},
      {"x.ps",
       {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e'},
       "PostScript document",
       "PostScript document"},
  };
  for (const Other &o : others) {
    SCOPED_TRACE(o.file);
    WriteBytes(dir / o.file, o.bytes);
    r = Qfax({dir / o.file, dir / "x.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(o.converting), std::string::npos) << r.output;
    // The kind was recognised, so the message must not suggest --format, which is for streams that
    // do not say what they are.
    EXPECT_EQ(r.output.find("--format"), std::string::npos) << r.output;
    r = Qfax({"info", dir / o.file});
    EXPECT_NE(r.output.find(o.info), std::string::npos) << r.output;
  }
}

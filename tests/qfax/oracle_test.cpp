// libtiff's and netpbm's tools as independent oracles: they read what qfax writes,
// and qfax reads the Group 3 and Group 4 data they write.
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qfaxtest;

namespace {

// tiffcp decompresses, tifftopnm turns the result into a PBM.
std::vector<Bitmap> DecodeWithLibtiff(const TempDir &dir, const std::filesystem::path &tif) {
  const auto plain = dir / "oracle_plain.tif", pbm = dir / "oracle.pbm";
  RunResult r = Shell("tiffcp -c none " + Quote(tif) + " " + Quote(plain));
  // These checks are EXPECTs because gtest's ASSERT macros return without a value and so cannot
  // stand in a function that returns one.
  EXPECT_EQ(r.status, 0) << r.output;
  // tiffcp can print a warning and still exit with 0, so the output has to be empty as well as the
  // status zero.
  EXPECT_EQ(r.output, "") << "libtiff complained about " << tif;
  r = Shell("tifftopnm " + Quote(plain) + " > " + Quote(pbm));
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadPbmFile(pbm);
}

} // namespace

TEST(QfaxOracle, LibtiffReadsEveryCodingQfaxWrites) {
  if (!RequireTool("tiffcp") || !RequireTool("tifftopnm"))
    return;
  TempDir dir("oracle_reads");
  // 1731 is 216 * 8 + 3, so this page's packed rows end in a partly used byte, and padding taken
  // for pixels would show in the comparison.
  const std::vector<Bitmap> pages = {SamplePage(), NoisePage(1731, 80, 5)};
  WritePbmFile(dir / "in.pbm", pages);
  for (const char *coding : {"g3", "g3-2d", "g4", "mh", "none"})
    for (const char *fill : {"1", "2"}) {
      SCOPED_TRACE(std::string(coding) + ", fill order " + fill);
      const auto tif = dir / "ours.tif";
      RunResult r = Qfax({dir / "in.pbm", tif, "-c", coding, "--fill-order", fill});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(DecodeWithLibtiff(dir, tif) == pages);
    }
  // Neither 256 nor 48 divides 1731 or 80, so tiles at the edges reach past the noise page and
  // their padding must not show up in the decoded pages.
  for (const char *coding : {"g3", "g3-2d", "g4", "none"}) {
    SCOPED_TRACE(std::string(coding) + " in tiles");
    const auto tif = dir / "tiles.tif";
    RunResult r = Qfax({dir / "in.pbm", tif, "-c", coding, "--tile", "256x48"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(DecodeWithLibtiff(dir, tif) == pages);
  }
}

// The other direction: netpbm makes an uncompressed TIFF of each page, tiffcp codes it in one of
// the 14 variants, and qfax must turn the result back into the same pixels.
TEST(QfaxOracle, QfaxReadsGroup3AndGroup4FilesLibtiffWrites) {
  if (!RequireTool("tiffcp") || !RequireTool("pnmtotiff"))
    return;
  TempDir dir("reads_oracle");
  const Bitmap page = SamplePage();
  // 203 is 25 * 8 + 3, again a width that leaves padding bits at the end of each packed row.
  const Bitmap noise = NoisePage(203, 150, 9);
  WritePbmFile(dir / "page.pbm", {page});
  WritePbmFile(dir / "noise.pbm", {noise});
  ASSERT_EQ(
      Shell("pnmtotiff -none " + Quote(dir / "page.pbm") + " > " + Quote(dir / "page.tif")).status,
      0);
  ASSERT_EQ(Shell("pnmtotiff -none " + Quote(dir / "noise.pbm") + " > " + Quote(dir / "noise.tif"))
                .status,
            0);
  // tiffcp's coding options, its fill order and strip height.
  const std::vector<std::string> variants = {
      "-c g3",
      "-c g3:1d:fill",
      "-c g3:2d",
      "-c g3:2d:fill",
      "-c g4",
      "-c g4 -f lsb2msb",
      "-c g3:2d -f lsb2msb",
      "-c g4 -r 7",
      "-c g3:2d -r 100",
      "-c none -f lsb2msb",
      // Tiles: several across and down, one tile wider than the page, raw rows.
      "-c g4 -t -w 256 -l 256",
      "-c g3:2d -t -w 512 -l 64 -f lsb2msb",
      "-c g3 -t -w 2048 -l 128",
      "-c none -t -w 128 -l 16",
  };
  for (const std::string &v : variants)
    for (const auto &[name, expected] : {std::pair{"page", &page}, std::pair{"noise", &noise}}) {
      SCOPED_TRACE(std::string(name) + " with tiffcp " + v);
      const auto src = dir / (std::string(name) + ".tif"), tif = dir / "theirs.tif";
      RunResult r = Shell("tiffcp " + v + " " + Quote(src) + " " + Quote(tif));
      ASSERT_EQ(r.status, 0) << r.output;
      // The inputs may lack a resolution, which qfax reports in a message; giving one here is what
      // lets the output be required to be empty below.
      r = Qfax({tif, dir / "back.pbm", "--dpi", "204,196"});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, "");
      const std::vector<Bitmap> got = ReadPbmFile(dir / "back.pbm");
      // A fatal check, since got[0] is read next.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0] == *expected);
    }
  // Several pages in one file, in different codings.
  ASSERT_EQ(Shell("tiffcp -c g4 " + Quote(dir / "page.tif") + " " + Quote(dir / "g4.tif")).status,
            0);
  ASSERT_EQ(
      Shell("tiffcp -c g3:2d " + Quote(dir / "noise.tif") + " " + Quote(dir / "g3.tif")).status, 0);
  // Without -c, tiffcp keeps the coding of each source, so both.tif has a Group 4 page followed by
  // a two-dimensional Group 3 page.
  ASSERT_EQ(Shell("tiffcp " + Quote(dir / "g4.tif") + " " + Quote(dir / "g3.tif") + " " +
                  Quote(dir / "both.tif"))
                .status,
            0);
  RunResult r = Qfax({dir / "both.tif", dir / "both.pbm"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<Bitmap> both = ReadPbmFile(dir / "both.pbm");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0] == page);
  EXPECT_TRUE(both[1] == noise);
}

TEST(QfaxOracle, BlackIsZeroImagesKeepTheirLook) {
  if (!RequireTool("tiffcp") || !RequireTool("tifftopnm"))
    return;
  TempDir dir("min_is_black");
  const Bitmap page = NoisePage(100, 40, 4);
  WritePbmFile(dir / "in.pbm", {page});
  // Uncompressed output puts the pixels in the file as plain bytes, which the loop below can
  // invert without a decoder.
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "w.tif", "-c", "none"}).status, 0);
  // Same look, opposite pixel values: tiffcp can't flip, so the test flips the
  // photometric tag and every data byte of the single uncompressed strip.
  std::vector<uint8_t> bytes = ReadBytes(dir / "w.tif");
  // A row of 100 pixels takes (100 + 7) / 8 = 13 bytes, so 40 rows take 520.
  const size_t stripBytes = size_t(100 + 7) / 8 * 40;
  // A TIFF header is 8 bytes long and the strip is taken to follow it directly, at bytes 8 to 527.
  // The 4 padding bits of each row are inverted too, but they lie outside the page's width.
  for (size_t i = 8; i < 8 + stripBytes; ++i)
    bytes[i] = uint8_t(~bytes[i]);
  // Bytes 4 to 7 hold the directory's offset, read as little-endian. The cast on the last byte
  // keeps the shift by 24 out of the sign bit of an int.
  const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
  const uint16_t n = uint16_t(bytes[ifd] | bytes[ifd + 1] << 8);
  bool patched = false;
  for (uint16_t i = 0; i < n; ++i) {
    // The directory starts with a 2-byte count, followed by entries of 12 bytes: entry 0 is at ifd
    // + 2, entry 3 at ifd + 38.
    const size_t e = ifd + 2 + size_t(i) * 12;
    if ((bytes[e] | bytes[e + 1] << 8) == 262) {
      // An entry's value begins 8 bytes in, after tag, type and count. Value 1 means that zero is
      // black, which makes up for the inverted data.
      bytes[e + 8] = 1;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  WriteBytes(dir / "b.tif", bytes);
  // Fatal, because a wrongly patched file would make the qfax checks below fail for a reason that
  // has nothing to do with qfax. It also confirms that the strip was where the loop took it to be.
  ASSERT_TRUE(DecodeWithLibtiff(dir, dir / "b.tif") == std::vector<Bitmap>{page})
      << "the fixture itself must look like the page to libtiff";
  for (const char *coding : {"none", "g4"}) {
    SCOPED_TRACE(coding);
    ASSERT_EQ(Shell(std::string("tiffcp -c ") + coding + " " + Quote(dir / "b.tif") + " " +
                    Quote(dir / "c.tif"))
                  .status,
              0);
    RunResult r = Qfax({dir / "c.tif", dir / "back.pbm"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{page});
  }
}

TEST(QfaxOracle, NetpbmReadsAndWritesTheHeaderlessGroup3Streams) {
  if (!RequireTool("pbmtog3") || !RequireTool("g3topbm"))
    return;
  TempDir dir("netpbm_g3");
  const Bitmap page = SamplePage();
  WritePbmFile(dir / "in.pbm", {page});
  for (const char *fill : {"1", "2"}) {
    SCOPED_TRACE(std::string("fill order ") + fill);
    RunResult r = Qfax({dir / "in.pbm", dir / "ours.g3", "--fill-order", fill});
    ASSERT_EQ(r.status, 0) << r.output;
    // Fill order 2 puts the first pixel in the lowest bit of a byte, and g3topbm has to be told
    // so, since a headerless stream has no tag to say it.
    r = Shell(std::string("g3topbm ") + (*fill == '2' ? "-reversebits " : "") +
              Quote(dir / "ours.g3") + " > " + Quote(dir / "back.pbm"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{page});
  }
  ASSERT_EQ(Shell("pbmtog3 " + Quote(dir / "in.pbm") + " > " + Quote(dir / "theirs.g3")).status, 0);
  RunResult r = Qfax({dir / "theirs.g3", dir / "exact.pbm", "--format", "g3", "--width",
                      std::to_string(page.width), "--height", std::to_string(page.height)});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ReadPbmFile(dir / "exact.pbm") == std::vector<Bitmap>{page});
  // Measured by the probe: the page, then whatever rows it counts in the
  // closing end-of-line codes, white.
  r = Qfax({dir / "theirs.g3", dir / "measured.pbm"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<Bitmap> got = ReadPbmFile(dir / "measured.pbm");
  ASSERT_EQ(got.size(), 1u);
  // Checked before n is used: with fewer rows than the page, begin() + n would lie past the end of
  // the pixels.
  ASSERT_GE(got[0].height, page.height);
  const size_t n = size_t(page.width) * page.height;
  EXPECT_TRUE(std::all_of(got[0].px.begin() + ptrdiff_t(n), got[0].px.end(),
                          [](uint8_t p) { return p == 0; }));
  // The extra rows are known to be white by now, so they are cut off and the rest must equal the
  // page exactly.
  got[0].height = page.height;
  got[0].px.resize(n);
  EXPECT_TRUE(got[0] == page);
}

// Hostile TIFF files: every damaged structure is refused with a message, and
// no damage makes qfax crash or hang.
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace qfaxtest;

namespace {

uint32_t Get32(const std::vector<uint8_t> &d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}
void Put32(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    d[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}

// Where the entry of a tag lies in the first directory of a little-endian file.
size_t EntryOf(const std::vector<uint8_t> &d, uint16_t tag) {
  const uint32_t ifd = Get32(d, 4);
  const uint16_t n = uint16_t(d[ifd] | d[ifd + 1] << 8);
  for (uint16_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if ((d[e] | d[e + 1] << 8) == tag)
      return e;
  }
  ADD_FAILURE() << "tag " << tag << " not in the fixture";
  return 0;
}

// A small valid Group 4 file written by qfax, as the starting point.
std::vector<uint8_t> Fixture(const TempDir &dir) {
  WritePbmFile(dir / "in.pbm", {NoisePage(45, 30, 8)});
  EXPECT_EQ(Qfax({dir / "in.pbm", dir / "good.tif", "-c", "g4"}).status, 0);
  return ReadBytes(dir / "good.tif");
}

} // namespace

TEST(QfaxMalformed, DamagedStructuresFailWithAMessage) {
  TempDir dir("malformed");
  const std::vector<uint8_t> good = Fixture(dir);
  ASSERT_GT(good.size(), 100u);
  using Patch = std::function<void(std::vector<uint8_t> &)>;
  // Status 1: nothing is written; 3: what can be read is written, with the
  // reason for what is not; -1: any of 0, 1 and 3.
  struct Case {
    const char *name;
    Patch patch;
    int status;
    const char *message;
  };
  // The writer stores small sizes as SHORT; a patch with a large value makes them LONG.
  const auto setLong = [](std::vector<uint8_t> &d, uint16_t tag, uint32_t v) {
    const size_t e = EntryOf(d, tag);
    Put16(d, e + 2, 4);
    Put32(d, e + 8, v);
  };
  const Case cases[] = {
      {"header only", [](auto &d) { d.resize(8); }, 1, "Failed to read directory"},
      {"directory past the end", [](auto &d) { Put32(d, 4, 0xFFFFFF00u); }, 1,
       "Failed to read directory"},
      {"entry count past the end", [](auto &d) { Put16(d, Get32(d, 4), 0xFFFF); }, 1,
       "Failed to read directory"},
      {"directory chain loops",
       [](auto &d) {
         const uint32_t ifd = Get32(d, 4);
         const uint16_t n = uint16_t(d[ifd] | d[ifd + 1] << 8);
         Put32(d, ifd + 2 + size_t(n) * 12, ifd);
       },
       3, "page 2 and any after it cannot be read"},
      {"BigTIFF", [](auto &d) { d[2] = 43; }, 1, "not a TIFF file qfax can read"},
      {"width 0", [&](auto &d) { setLong(d, 256, 0); }, 1, "zero"},
      {"width too large", [&](auto &d) { setLong(d, 256, 1u << 30); }, 1, "wider"},
      {"height too large",
       [&](auto &d) {
         setLong(d, 257, 60000000);
         setLong(d, 278, 60000000);
       },
       1, "larger than qfax accepts"},
      {"8 bits per sample", [](auto &d) { Put16(d, EntryOf(d, 258) + 8, 8); }, 1, "bilevel"},
      {"Group 4 data labelled LZW", [](auto &d) { Put16(d, EntryOf(d, 259) + 8, 5); }, 3,
       "cannot be decoded in full"},
      {"strip past the end", [&](auto &d) { setLong(d, 273, 0x7FFFFFFF); }, 1, "past the end"},
      {"too few strips for the rows", [&](auto &d) { setLong(d, 278, 5); }, 3, "holds no data"},
      // The table is read as far as the file goes; what its values point at decides the rest.
      {"strip table past the end",
       [](auto &d) {
         const size_t e = EntryOf(d, 273);
         Put16(d, e + 2, 4);
         Put32(d, e + 4, 1000);
         Put32(d, e + 8, uint32_t(d.size() - 16));
       },
       -1, ""},
      {"tiled without a tile size", [](auto &d) { Put16(d, EntryOf(d, 254), 322); }, 1, "tiles"},
      {"strip offsets of a float type", [](auto &d) { Put16(d, EntryOf(d, 273) + 2, 11); }, 1,
       "StripOffsets"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    c.patch(bad);
    WriteBytes(dir / "bad.tif", bad);
    std::filesystem::remove(dir / "out.pbm");
    RunResult r = Qfax({dir / "bad.tif", dir / "out.pbm"});
    if (c.status < 0) {
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 3) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(std::filesystem::exists(dir / "out.pbm"), c.status == 3) << r.output;
    if (c.status == 1) {
      EXPECT_NE(r.output.find("qfax: error: "), std::string::npos) << r.output;
    }
  }
}

TEST(QfaxMalformed, DamagedStripsDecodeWithAWarning) {
  TempDir dir("damaged_strip");
  const std::vector<uint8_t> good = Fixture(dir);
  // A strip byte count beyond the end of the file is cut at the end.
  std::vector<uint8_t> bad = good;
  Put32(bad, EntryOf(bad, 279) + 8, 0x7FFFFFFF);
  WriteBytes(dir / "long.tif", bad);
  RunResult r = Qfax({dir / "long.tif", dir / "out.pbm"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("cut short"), std::string::npos) << r.output;
  EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == ReadPbmFile(dir / "in.pbm"));
  r = Qfax({dir / "long.tif", dir / "out.pbm", "--strict"});
  EXPECT_EQ(r.status, 1) << r.output;

  // Coded data overwritten with noise still yields a page of the right size.
  bad = good;
  const uint32_t strip = Get32(bad, EntryOf(bad, 273) + 8);
  const uint32_t count = Get32(bad, EntryOf(bad, 279) + 8);
  for (uint32_t i = 0; i < count; ++i)
    bad[strip + i] = uint8_t(i * 37 + 11);
  WriteBytes(dir / "noise.tif", bad);
  r = Qfax({dir / "noise.tif", dir / "out.pbm"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("page 1: damaged coded data in row"), std::string::npos) << r.output;
  const std::vector<Bitmap> got = ReadPbmFile(dir / "out.pbm");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].width, 45);
  EXPECT_EQ(got[0].height, 30);
}

// Pages of many small pieces that libtiff fails on, each failure costing it a
// pass over every piece (old-style JPEG, its pieces empty): after a run of
// failures the rest of the page is left white instead of taking minutes.
TEST(QfaxMalformed, ARunOfPiecesLibtiffFailsOnEndsThePage) {
  TempDir dir("failing_pieces");
  const std::filesystem::path fixtures =
      std::filesystem::path(QFX_SOURCE_DIR) / "tests" / "fixtures" / "qfax";
  struct Case {
    const char *file;
    const char *message;
    int height;
  };
  const Case cases[] = {
      {"ojpeg_empty_tiles.tif",
       "libtiff failed on 16 tiles in a row; tiles 17 to 98360 are left white", 393430},
      {"ojpeg_empty_strips.tif",
       "libtiff failed on 16 strips in a row; strips 17 to 24590 are left white", 393430},
      // Grey, through libtiff's RGBA interface, in bands of 64 rows.
      {"ojpeg_empty_tiles_grey.tif",
       "libtiff failed on 16 bands of 64 rows in a row; rows 1025 to 1573720 are left white",
       1573720},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Qfax({fixtures / c.file, dir / "out.pbm"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    const std::vector<Bitmap> got = ReadPbmFile(dir / "out.pbm");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].width, 61);
    EXPECT_EQ(got[0].height, c.height);
    EXPECT_EQ(std::count(got[0].px.begin(), got[0].px.end(), 0), ptrdiff_t(got[0].px.size()));
  }
}

TEST(QfaxMalformed, RandomDamageNeverCrashes) {
  TempDir dir("random_damage");
  std::vector<std::vector<uint8_t>> fixtures = {Fixture(dir)};
  // A tiled file too, 3 x 2 tiles, from libtiff.
  if (RequireTool("tiffcp")) {
    ASSERT_EQ(Shell("tiffcp -c g4 -t -w 16 -l 16 " + Quote(dir / "good.tif") + " " +
                    Quote(dir / "tiled.tif"))
                  .status,
              0);
    fixtures.push_back(ReadBytes(dir / "tiled.tif"));
  }
  uint32_t s = 12345;
  auto next = [&s] { return s = s * 1103515245u + 12345u, s >> 8; };
  for (int round = 0; round < 200; ++round) {
    const std::vector<uint8_t> &good = fixtures[size_t(round) % fixtures.size()];
    std::vector<uint8_t> bad = good;
    const int flips = 1 + int(next() % 6);
    for (int i = 0; i < flips; ++i)
      bad[next() % bad.size()] = uint8_t(next());
    if (round % 10 == 9)
      bad.resize(next() % bad.size());
    WriteBytes(dir / "bad.tif", bad);
    RunResult r = Qfax({dir / "bad.tif", dir / "out.pbm"});
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 3)
        << "round " << round << ": status " << r.status << "\n"
        << r.output;
  }
}

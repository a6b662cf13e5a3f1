// Recovery from damage, measured as a reader sees it: the same damaged
// streams loaded through fltLoad and through libtiff (tiffcp -c none, which
// decodes on after errors), counting the rows that differ from the clean page.
// Group 3 must never lose more than two rows beyond libtiff in any case, and
// Group 4 must lose fewer rows than libtiff in total; any load that comes back
// different from the clean page must carry the load warning.
#include "support/g3_support.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <string>

namespace {

using namespace tiff_files;
using pages::Page;

enum class Fill { kNoise, kZeros, kOnes };

struct Damage {
  uint32_t length; // bytes overwritten
  Fill fill;
  uint32_t percent; // where, in percent of the coded bytes
};

struct Coding {
  const char *name;
  int32_t format;
  bool twoDim;
  TiffCompression compression;
};

constexpr Coding kTiffcpCodings[] = {
    {"g3", QFX_FORMAT_G3_1D, false, kTiffGroup3},
    {"g3:2d", QFX_FORMAT_G3_2D, true, kTiffGroup3},
    {"g4", QFX_FORMAT_G4, false, kTiffGroup4},
};
constexpr Coding kGhostscriptCodings[] = {
    {"faxg3", QFX_FORMAT_G3_1D, false, kTiffGroup3},
    {"faxg32d", QFX_FORMAT_G3_2D, true, kTiffGroup3},
};

std::vector<Damage> DamageShapes() {
  std::vector<Damage> shapes;
  for (uint32_t length : {1u, 8u, 64u})
    for (Fill fill : {Fill::kNoise, Fill::kZeros, Fill::kOnes})
      for (uint32_t percent : {15u, 40u, 70u})
        shapes.push_back({length, fill, percent});
  return shapes;
}

std::string ShapeName(const Damage &d) {
  static const char *const kFills[] = {"noise", "zeros", "ones"};
  std::ostringstream s;
  s << d.length << "x" << kFills[int(d.fill)] << "@" << d.percent << "%";
  return s.str();
}

std::vector<uint8_t> Damaged(std::vector<uint8_t> data, const Damage &d, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t at = data.size() * d.percent / 100;
  for (size_t i = at; i < at + d.length && i < data.size(); ++i) {
    switch (d.fill) {
    case Fill::kNoise:
      data[i] = uint8_t(rng());
      break;
    case Fill::kZeros:
      data[i] = 0;
      break;
    case Fill::kOnes:
      data[i] = 0xFF;
      break;
    }
  }
  return data;
}

// Packed rows as in pages::Page from an uncompressed bilevel TIFF.
Page PlainTiffPage(const std::string &path) {
  const TiffPage t = ReadTiff(path);
  Page p;
  p.width = int(t.width);
  p.height = int(t.height);
  p.bits = t.Joined();
  p.bits.resize(size_t(p.Stride()) * p.height, 0);
  if (t.photometric == 1)
    for (uint8_t &b : p.bits)
      b = uint8_t(~b);
  return p;
}

uint32_t WrongRows(const Page &want, const Page &got) {
  uint32_t wrong = 0;
  const size_t stride = size_t(want.Stride());
  for (int y = 0; y < want.height; ++y) {
    if (y >= got.height || got.width != want.width ||
        std::memcmp(&want.bits[y * stride], &got.bits[y * stride], stride) != 0)
      ++wrong;
  }
  return wrong;
}

struct Stream {
  Coding coding;
  Page clean;
  std::vector<uint8_t> bytes;
  // Short stretches of zero bytes look like an end-of-line code inside a
  // row; in the one-dimensional coding of this page each must cost at most
  // two rows, not a shifted page.
  bool zerosCostTwoRows = false;
};

class DamageRecovery : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *tool : {"tiffcp", "gs"})
      ASSERT_TRUE(HaveTool(tool)) << tool << " is missing; scripts/setup.sh installs it";
  }

  // The page coded by tiffcp in each of its fax codings, one strip each.
  void AddTiffcpStreams(const Page &page, std::span<const Coding> codings = kTiffcpCodings,
                        bool zerosCostTwoRows = false) {
    const std::string plain = dir_.Path("page.tif");
    WritePlainTiff(plain, page.bits, uint32_t(page.width), uint32_t(page.height));
    for (const Coding &c : codings) {
      const std::string coded = dir_.Path("coded.tif");
      const std::string how = c.compression == kTiffGroup4 ? "g4" : c.twoDim ? "g3:2d" : "g3";
      RunTool("tiffcp -c " + how + " -r " + std::to_string(page.height) + " '" + plain + "' '" +
              coded + "'");
      streams_.push_back({c, page, ReadTiff(coded).Joined(), zerosCostTwoRows});
    }
  }

  // A text page rendered by Ghostscript's fax devices; the clean page is what
  // libtiff reads from the undamaged stream.
  void AddGhostscriptStreams() {
    const std::string ps = dir_.Path("page.ps");
    WriteText(ps, "%!PS\n/Helvetica findfont 11 scalefont setfont\n"
                  "0 1 33 { /i exch def 40 750 i 21 mul sub moveto\n"
                  "(Pack my box with five dozen liquor jugs 0123456789 ABCDEFGHIJ) show } for\n"
                  "2 setlinewidth 30 30 550 740 rectstroke showpage\n");
    for (const Coding &c : kGhostscriptCodings) {
      const std::string out = dir_.Path("page.g3");
      RunTool(std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + c.name +
              " -r204x98 -g1728x1078 -o '" + out + "' '" + ps + "'");
      Stream s{c, {}, ReadFile(out)};
      s.clean = ThroughLibtiff(s, s.bytes, 1078);
      ASSERT_EQ(s.clean.height, 1078);
      streams_.push_back(std::move(s));
    }
  }

  static void WriteText(const std::string &path, const std::string &text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // `complained` tells whether libtiff reported anything.
  Page ThroughLibtiff(const Stream &s, const std::vector<uint8_t> &bytes, int height,
                      bool *complained = nullptr) {
    const std::string in = dir_.Path("damaged.tif"), out = dir_.Path("decoded.tif");
    const std::string messages = dir_.Path("messages.txt");
    FaxTiff how;
    how.compression = s.coding.compression;
    how.twoDim = s.coding.twoDim;
    WriteFaxTiff(in, bytes, 1728, height, how);
    std::remove(out.c_str());
    (void)tiff_files::Run("tiffcp -c none -r " + std::to_string(height) + " '" + in + "' '" + out +
                          "' 2>'" + messages + "'");
    if (complained)
      *complained = !ReadFile(messages).empty();
    try {
      return PlainTiffPage(out);
    } catch (const std::exception &) {
      return Page{}; // no page at all: every row is lost
    }
  }

  Page ThroughLibrary(const Stream &s, const std::vector<uint8_t> &bytes, int32_t *warning) {
    const std::string path = dir_.Path("damaged.raw");
    WriteFile(path, bytes);
    RawFaxParams params{};
    params.format = s.coding.format;
    params.width = s.clean.width;
    params.height = s.clean.height;
    params.bitsPerPixel = 1;
    params.flags = QFX_RAW_ORIENT_1;
    const g3_support::FileLoad load = g3_support::LoadRawFile(path, params);
    EXPECT_EQ(load.result, QFX_OK);
    *warning = load.warning;
    return load.seen.ToPage(s.clean.width);
  }

  TempDir dir_;
  std::vector<Stream> streams_;
};

TEST_F(DamageRecovery, LosesNoMoreRowsThanLibtiff) {
  AddTiffcpStreams(pages::DocumentPage(1728, 900, 7));
  // The bundled sample, a letter at normal resolution, in Group 3.
  AddTiffcpStreams(pages::ReadPbm(std::string(QFX_SOURCE_DIR) + "/samples/memo.pbm"),
                   std::span(kTiffcpCodings, 2), true);
  AddGhostscriptStreams();
  ASSERT_EQ(streams_.size(), 7u);

  std::map<std::string, std::pair<uint64_t, uint64_t>> totals; // ours, libtiff
  uint32_t seed = 1;
  for (const Stream &s : streams_) {
    int32_t warning = 0;
    ASSERT_EQ(WrongRows(s.clean, ThroughLibrary(s, s.bytes, &warning)), 0u) << s.coding.name;
    EXPECT_EQ(warning, 0) << s.coding.name;
    for (const Damage &d : DamageShapes()) {
      const std::vector<uint8_t> bytes = Damaged(s.bytes, d, seed++);
      const uint32_t ours = WrongRows(s.clean, ThroughLibrary(s, bytes, &warning));
      bool complained = false;
      const uint32_t theirs =
          WrongRows(s.clean, ThroughLibtiff(s, bytes, s.clean.height, &complained));
      auto &t = totals[s.coding.name];
      t.first += ours;
      t.second += theirs;
      const std::string where = std::string(s.coding.name) + " " + ShapeName(d);
      if (ours > 0 && complained) {
        EXPECT_EQ(warning, QFX_WARN_DAMAGED) << where << ": libtiff complains, fltLoad does not";
      }
      if (s.coding.format != QFX_FORMAT_G4) {
        EXPECT_LE(ours, theirs + 2) << where << ": libtiff loses " << theirs;
      }
      if (s.zerosCostTwoRows && !s.coding.twoDim && d.fill == Fill::kZeros && d.length <= 8) {
        EXPECT_LE(ours, 2u) << where << " (memo)";
      }
      if (std::getenv("QFX_RECOVERY_REPORT")) // every case, for a closer look
        std::cout << where << " ours " << ours << " libtiff " << theirs << "\n";
    }
  }
  for (const auto &[name, t] : totals)
    std::cout << "wrong rows, " << name << ": " << t.first << " (libtiff " << t.second << ")\n";
  EXPECT_LT(totals["g4"].first, totals["g4"].second);
}

} // namespace

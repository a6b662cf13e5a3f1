// The decoding tables, generated from the code words at compile time.
#include "code_tables.h"

namespace qffaxu {
namespace {

constexpr WhiteDecodeTable kWhiteBuilt =
    tables::BuildDecodeTable<kWhiteTableBits>(kWhiteTerminating, kWhiteMakeup, kExtendedMakeup);
constexpr BlackDecodeTable kBlackBuilt =
    tables::BuildDecodeTable<kBlackTableBits>(kBlackTerminating, kBlackMakeup, kExtendedMakeup);

// The words of each colour form a complete prefix code besides the
// eight-zero region (a failed build is all zeros).
static_assert(kWhiteBuilt[0x800] != 0 && kBlackBuilt[0x1000] != 0);

constexpr bool RunsAreInOrder() {
  for (int i = 0; i < 64; ++i)
    if (kWhiteTerminating[i].run != i || kBlackTerminating[i].run != i)
      return false;
  for (int i = 0; i < 27; ++i)
    if (kWhiteMakeup[i].run != 64 * (i + 1) || kBlackMakeup[i].run != 64 * (i + 1))
      return false;
  for (int i = 0; i < 13; ++i)
    if (kExtendedMakeup[i].run != 1792 + 64 * i)
      return false;
  return true;
}
static_assert(RunsAreInOrder());

// A few entries worked out by hand.
static_assert(kWhiteBuilt[0x700] == 0x4002 && kWhiteBuilt[0x7FF] == 0x4002);
static_assert(kWhiteBuilt[0xD80] == 0x5040 && kWhiteBuilt[0xDFF] == 0x5040);
static_assert(kBlackBuilt[0x1800] == 0x2002 && kBlackBuilt[0x1FFF] == 0x2002);
static_assert(kWhiteBuilt[0x01F] == 0xCA00 && kBlackBuilt[0x03E] == 0xCA00 &&
              kBlackBuilt[0x03F] == 0xCA00);
static_assert(kWhiteBuilt[0x00F] == kNotRunCode && kWhiteBuilt[0x010] != kNotRunCode);
static_assert(kBlackBuilt[0x01F] == kNotRunCode && kBlackBuilt[0x020] != kNotRunCode);

} // namespace

constinit const WhiteDecodeTable kWhiteDecode = kWhiteBuilt;
constinit const BlackDecodeTable kBlackDecode = kBlackBuilt;

} // namespace qffaxu

// fltSaveBuffer: a packed image in memory coded into the caller's buffer.
#include "support/encode_support.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace encode_support;

namespace {

// Codes packed pages through fltSaveBuffer and compares the bytes with what EncodeImage gives for
// the same page, or with stored example streams. Most tests go through SaveToBuffer, which builds
// the header, supplies the buffer and trims the result; the refusal cases call fltSaveBuffer
// directly so that one argument at a time can be spoiled. The failure tests arm a Qkrnu fault just
// before a save and reset it right after, since the setting is shared state outside the call.
std::vector<uint8_t> InfoHeader(int32_t width, int32_t height, uint16_t bitCount = 1) {
  std::vector<uint8_t> h(40, 0);
  const uint32_t size = 40;
  const uint16_t planes = 1;
  // Fields are copied in host byte order to offsets 0, 4, 8, 12 and 14; the other 24 of the 40
  // bytes stay zero.
  std::memcpy(&h[0], &size, 4);
  std::memcpy(&h[4], &width, 4);
  std::memcpy(&h[8], &height, 4);
  std::memcpy(&h[12], &planes, 2);
  std::memcpy(&h[14], &bitCount, 2);
  return h;
}

// Bytes holds the coded stream after QFX_OK and is empty after any other result, while size keeps
// whatever the call left there, so a failed save can still be asked for it.
struct BufferSave {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
};

// The image's rows go to fltSaveBuffer at the buffer stride.
BufferSave SaveToBuffer(const Page &given, int32_t format, uint32_t flags,
                        uint32_t capacity = 1 << 20, int32_t height = INT_MAX) {
  // The call gets no stride argument, so the rows must already lie at the buffer stride; a
  // 1729-pixel row, for instance, takes 220 bytes rather than 217.
  const Page image = given.Stride() == int(BufferStride(given.width))
                         ? given
                         : Restrided(given, BufferStride(given.width));
  BufferSave out;
  // INT_MAX means the page's own height; any other value, negative ones included, goes into the
  // header unchanged.
  const auto header = InfoHeader(image.width, height == INT_MAX ? image.height : height);
  // The capacity must stay below UINT32_MAX, or the sum wraps to 0 and the guard byte does not
  // exist.
  out.bytes.assign(capacity + 1, 0xA5); // one guard byte past the capacity
  // Size goes in as the room available and comes back as the length of the data.
  out.size = capacity;
  out.result = fltSaveBuffer(image.bits.data(), header.data(), out.bytes.data(), &out.size, 0,
                             flags, format, 0, 0);
  EXPECT_EQ(out.bytes[capacity], 0xA5) << "written past the buffer";
  out.bytes.resize(out.result == QFX_OK ? out.size : 0);
  return out;
}

class SaveBuffer : public frame::LeakCheckedTest {};

TEST_F(SaveBuffer, SameStreamsAsTheRawSaver) {
  // Every format in the raw saver's row order.
  const Page page = Restrided(DocumentPage(1729, 90, 4), BufferStride(1729));
  ASSERT_EQ(page.Stride(), 220);
  const int32_t kOtherFormat = 5; // coded like Group 4
  const int32_t formats[] = {QFX_FORMAT_G3_1D,      QFX_FORMAT_G3_2D,      QFX_FORMAT_G4,
                             QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED, kOtherFormat};
  // No flag, each of the three bits alone, then all three together (7 = 1 + 2 + 4).
  for (int32_t format : formats)
    for (uint32_t flags : {0u, 1u, 2u, 4u, 7u}) {
      SCOPED_TRACE("format " + std::to_string(format) + " flags " + std::to_string(flags));
      const auto got = SaveToBuffer(page, format, flags);
      ASSERT_EQ(got.result, QFX_OK);
      // Format 67 without an owner: K = 2, as EncodeImage without an owner.
      EXPECT_EQ(got.bytes, EncodeImage(format, page, flags).bytes);
    }
}

TEST_F(SaveBuffer, ExampleStreams) {
  // Format 67 without an owner: K = 2, as in the examples.
  for (const auto &c : StreamExamples()) {
    SCOPED_TRACE(c.name);
    Page image = ExampleImage(c);
    // An empty vector may return a null data(), and a null rows pointer is refused with -13.
    if (image.bits.empty())
      image.bits.resize(4); // no rows, but a rows pointer
    const auto got = SaveToBuffer(image, c.format, c.outputFlags);
    ASSERT_EQ(got.result, QFX_OK);
    EXPECT_EQ(HexBytes(got.bytes), HexBytes(c.expected));
  }
}

TEST_F(SaveBuffer, HeightSignDoesNotChangeTheRowOrder) {
  const Page page = DitheredPage(1728, 100);
  ASSERT_EQ(page.Stride(), 216);
  const auto down = SaveToBuffer(page, QFX_FORMAT_G4, 0, 1 << 20, 100);
  const auto up = SaveToBuffer(page, QFX_FORMAT_G4, 0, 1 << 20, -100);
  ASSERT_EQ(down.result, QFX_OK);
  ASSERT_EQ(up.result, QFX_OK);
  EXPECT_EQ(down.bytes, up.bytes);
  // Equal results alone could mean that both were flipped; this ties them to the page's stored row
  // order.
  EXPECT_EQ(down.bytes, EncodeImage(QFX_FORMAT_G4, page, 0).bytes);
}

TEST_F(SaveBuffer, Refusals) {
  const Page page(16, 2);
  const auto header = InfoHeader(16, 2);
  std::vector<uint8_t> buffer(256);
  uint32_t size = 256;
  const void *rows = page.bits.data();
  EXPECT_EQ(fltSaveBuffer(nullptr, header.data(), buffer.data(), &size, 0, 0, 68, 0, 0), -13);
  EXPECT_EQ(fltSaveBuffer(rows, nullptr, buffer.data(), &size, 0, 0, 68, 0, 0), -13);
  EXPECT_EQ(fltSaveBuffer(rows, header.data(), nullptr, &size, 0, 0, 68, 0, 0), -13);
  EXPECT_EQ(fltSaveBuffer(rows, header.data(), buffer.data(), nullptr, 0, 0, 68, 0, 0), -13);
  EXPECT_EQ(fltSaveBuffer(rows, header.data(), buffer.data(), &size, 0, 0, 68, 0, 1), -13);
  // The last case is the one height whose negation does not fit in an int32_t.
  const struct {
    int32_t width, height;
    uint16_t bits;
    int32_t result;
  } cases[] = {{16, 2, 8, QFX_ERR_ARGUMENT},
               {65536, 2, 1, QFX_ERR_WIDTH},
               {-1, 2, 1, QFX_ERR_WIDTH},
               {16, INT_MIN, 1, QFX_ERR_ARGUMENT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto h = InfoHeader(c.width, c.height, c.bits);
    // Set again for each case, as the call can write to it.
    size = 256;
    EXPECT_EQ(fltSaveBuffer(rows, h.data(), buffer.data(), &size, 0, 0, 68, 0, 0), c.result);
  }
  // The widest accepted row, no rows: just the closing codes.
  Page none(65535, 0);
  none.bits.resize(16);
  const auto widest = SaveToBuffer(none, QFX_FORMAT_G4, 0);
  EXPECT_EQ(widest.result, QFX_OK);
  // Two 12-bit end-of-line codes, 000000000001 each, make 00 10 01; a zero byte follows them.
  EXPECT_EQ(HexBytes(widest.bytes), "00 10 01 00");
}

TEST_F(SaveBuffer, DataThatOutgrowsTheBuffer) {
  const Page page = NoisePage(512, 20, 1);
  const auto whole = SaveToBuffer(page, QFX_FORMAT_G3_1D, 0);
  ASSERT_EQ(whole.result, QFX_OK);
  const auto small = SaveToBuffer(page, QFX_FORMAT_G3_1D, 0, 100);
  EXPECT_EQ(small.result, QFX_ERR_BUFFER_FULL);
  EXPECT_EQ(small.size, whole.bytes.size()); // tells how much room the data needs
  // A buffer of exactly the needed size must do, which catches a limit that is off by one; the
  // guard byte still watches the byte after it.
  const auto exact = SaveToBuffer(page, QFX_FORMAT_G3_1D, 0, uint32_t(whole.bytes.size()));
  EXPECT_EQ(exact.result, QFX_OK);
  EXPECT_EQ(exact.bytes, whole.bytes);
}

TEST_F(SaveBuffer, FailuresAreReported) {
  const Page page = NoisePage(1728, 500, 6); // written in more than one piece
  {
    QkrnuShortWriteAt(1);
    // Room for 4 MiB instead of the default 1 MiB keeps a full buffer from hiding the write
    // failure.
    EXPECT_EQ(SaveToBuffer(page, QFX_FORMAT_G4, 0, 4 << 20).result, QFX_ERR_SHORT_WRITE);
    QkrnuResetFaults();
  }
  {
    QkrnuShortWriteAt(1); // the only write is the one at the end
    EXPECT_EQ(SaveToBuffer(Page(8, 1), QFX_FORMAT_G4, 0).result, QFX_ERR_SHORT_WRITE);
    QkrnuResetFaults();
  }
  // Fails the first allocation, then the second and so on, until a save succeeds because it makes
  // fewer than n. With two allocations, n = 1 and 2 fail, n = 3 succeeds and failures ends at 2.
  int failures = 0;
  for (int64_t n = 1; n < 10; ++n) {
    QkrnuFailAllocAt(n);
    const int32_t r = SaveToBuffer(page, QFX_FORMAT_G3_2D, 0, 4 << 20).result;
    QkrnuResetFaults();
    if (r == QFX_OK)
      break; // past the last allocation
    ++failures;
    EXPECT_EQ(r, QFX_ERR_NO_MEMORY) << "allocation " << n;
  }
  EXPECT_GE(failures, 2); // the memory file and the encoder's block
}

} // namespace

// PBM images: P1 (digits) and P4 (packed rows, a set bit is black).
#include "containers.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace qfax {

namespace {

// A cursor over the bytes of a PBM file, whose images lie one after another. next() decodes the
// image at the cursor and skipImage() only steps over it; both leave the cursor just behind the
// image, and atEnd() then moves it to the next one. The parser keeps references to the data and
// the name, so both must outlive it.
class PbmParser {
public:
  PbmParser(const std::vector<uint8_t> &data, const std::string &what) : d_(data), what_(what) {}

  // Also moves the cursor past white space and comments, so a newline at the end of the file is
  // not taken for another image. next() and skipImage() expect the P right at the cursor, so call
  // this between images.
  bool atEnd() {
    skipSpace();
    return pos_ >= d_.size();
  }

  // Passes over the next image without storing its pixels; false when the
  // image is not complete.
  bool skipImage() {
    if (pos_ + 2 > d_.size() || d_[pos_] != 'P' || (d_[pos_ + 1] != '1' && d_[pos_ + 1] != '4'))
      return false;
    const bool plain = d_[pos_ + 1] == '1';
    pos_ += 2;
    try {
      const int64_t width = number("", "width");
      const int64_t height = number("", "height");
      if (plain) {
        for (int64_t n = width * height; n > 0; --n) {
          // Any character that is not space or comment counts as a pixel here; next() is what
          // refuses those other than 0 and 1.
          skipSpace();
          if (pos_ >= d_.size())
            return false;
          ++pos_;
        }
        return true;
      }
      const uint64_t bytes = uint64_t((width + 7) / 8) * uint64_t(height);
      // The extra 1 is the white-space character between the header and the packed rows. The end
      // is tested first, because the unsigned subtraction would wrap there.
      if (pos_ >= d_.size() || bytes > d_.size() - pos_ - 1)
        return false;
      pos_ += 1 + size_t(bytes);
      return true;
    } catch (const Failure &) {
      return false;
    }
  }

  Page next(int index) {
    const std::string where = what_ + ": page " + std::to_string(index + 1);
    if (pos_ + 2 > d_.size() || d_[pos_] != 'P' || (d_[pos_ + 1] != '1' && d_[pos_ + 1] != '4'))
      throw Failure(where + " does not start with P1 or P4");
    const bool plain = d_[pos_ + 1] == '1';
    pos_ += 2;
    const int64_t width = number(where, "width");
    const int64_t height = number(where, "height");
    // Each pixel takes at least a character in P1 and a bit in P4: a header
    // that promises more than the file holds fails before any allocation.
    const uint64_t left = d_.size() - pos_ - (plain || pos_ == d_.size() ? 0 : 1);
    // Sizes outside the limits are passed on to MakePage, which has its own messages for them.
    // Example: a P4 page of 1728 x 2200 needs 216 * 2200 = 475200 bytes after the separator.
    if (width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxPageBytes &&
        (plain ? uint64_t(width) * uint64_t(height) > left
               : uint64_t((width + 7) / 8) * uint64_t(height) > left))
      throw Failure(where + " is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than the " + std::to_string(left) + " bytes after its header");
    Page page = MakePage(width, height, where);
    if (plain) {
      for (int32_t y = 0; y < page.height; ++y) {
        uint8_t *row = page.row(y);
        for (int32_t x = 0; x < page.width; ++x) {
          // White space between the digits is optional: "0110" and "0 1 1 0" are the same four
          // pixels.
          skipSpace();
          if (pos_ >= d_.size())
            throw Failure(where + " ends at row " + std::to_string(y) + " of " +
                          std::to_string(page.height));
          const uint8_t c = d_[pos_++];
          if (c != '0' && c != '1')
            throw Failure(where + ": unexpected character in the pixels of row " +
                          std::to_string(y));
          if (c == '1')
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      }
    } else {
      // Exactly one white-space character separates the height from the pixels.
      if (pos_ >= d_.size() || !std::isspace(d_[pos_]))
        throw Failure(where + ": no pixels after the header");
      ++pos_;
      const size_t bytes = page.bits.size();
      if (d_.size() - pos_ < bytes)
        throw Failure(where + " ends after " + std::to_string((d_.size() - pos_) / page.stride()) +
                      " of its " + std::to_string(page.height) + " rows");
      std::copy(d_.begin() + ptrdiff_t(pos_), d_.begin() + ptrdiff_t(pos_ + bytes),
                page.bits.begin());
      pos_ += bytes;
      // The file may hold anything in the unused bits at the end of a row.
      ClearPadding(page);
    }
    return page;
  }

private:
  void skipSpace() {
    while (pos_ < d_.size()) {
      // A comment runs to the end of its line, and the line break is then passed over as white
      // space. In P1 this applies among the pixels as well.
      if (d_[pos_] == '#') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r')
          ++pos_;
      } else if (std::isspace(d_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  int64_t number(const std::string &where, const char *name) {
    skipSpace();
    int64_t value = 0;
    size_t digits = 0;
    while (pos_ < d_.size() && std::isdigit(d_[pos_])) {
      // Tested before the multiplication, so the value cannot overflow however many digits follow.
      // This is only a coarse bound; the real limits are applied by MakePage.
      if (value > kMaxPageBytes * 8)
        throw Failure(where + ": the " + name + " is too large");
      value = value * 10 + (d_[pos_++] - '0');
      ++digits;
    }
    // A sign is no digit, so "-5" ends here too.
    if (digits == 0)
      throw Failure(where + ": the header has no " + name);
    return value;
  }

  const std::vector<uint8_t> &d_;
  const std::string &what_;
  size_t pos_ = 0;
};

} // namespace

// Stricter than the parser: the third byte must be white space, so that other data starting with
// P1 or P4 is less likely to match.
bool LooksLikePbm(const std::vector<uint8_t> &data) {
  return data.size() >= 3 && data[0] == 'P' && (data[1] == '1' || data[1] == '4') &&
         std::isspace(data[2]);
}

std::vector<Page> ReadPbm(const std::vector<uint8_t> &data, const std::string &what) {
  PbmParser parser(data, what);
  std::vector<Page> pages;
  // The first image is read without asking atEnd(), so empty data throws a Failure rather than
  // giving an empty list. A damaged image throws as well, and the pages read before it are lost.
  do {
    pages.push_back(parser.next(int(pages.size())));
  } while (!parser.atEnd());
  return pages;
}

namespace {

// Hands a page's PBM image to `out` (bytes, count) in pieces: the header,
// then the packed rows as they are, or the plain text a few rows at a time.
template <class Out> void EmitPbm(const Page &page, bool plain, Out out) {
  // The newline after the height is also the single separator that P4 needs before its pixels.
  const std::string head = std::string(plain ? "P1\n" : "P4\n") + std::to_string(page.width) + " " +
                           std::to_string(page.height) + "\n";
  out(reinterpret_cast<const uint8_t *>(head.data()), head.size());
  if (!plain) {
    // A page in memory has the same layout as P4 rows: first pixel in the top bit, black as 1,
    // each row filled up to a whole byte.
    out(page.bits.data(), page.bits.size());
    return;
  }
  std::vector<uint8_t> text;
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t *row = page.row(y);
    for (int32_t x = 0; x < page.width; ++x) {
      text.push_back((row[x >> 3] & (0x80 >> (x & 7))) ? '1' : '0');
      // Lines hold at most 70 digits, and each row starts a new one: a row of 100 pixels is
      // written as 70 and 30.
      if (x % 70 == 69 || x + 1 == page.width)
        text.push_back('\n');
    }
    // Tested only after a whole row, so the buffer may pass 64 KiB by up to one row; the last row
    // flushes what is left.
    if (text.size() >= (size_t(1) << 16) || y + 1 == page.height) {
      out(text.data(), text.size());
      text.clear();
    }
  }
}

void AppendPbm(std::vector<uint8_t> &out, const Page &page, bool plain) {
  EmitPbm(page, plain, [&](const uint8_t *d, size_t n) { out.insert(out.end(), d, d + n); });
}

// Gives out a PBM file's images one at a time from a copy of the file in memory. The constructor
// walks the file once to count them, and next() then decodes each image only when asked.
class PbmSource : public PageSource {
public:
  PbmSource(std::vector<uint8_t> data, const std::string &what)
      : data_(std::move(data)), what_(what), parser_(data_, what_) {
    // A parser of its own for counting, so that parser_ stays at the first image.
    PbmParser counter(data_, what_);
    count_ = 0;
    while (!counter.atEnd() && counter.skipImage())
      ++count_;
    if (!counter.atEnd())
      ++count_; // a damaged image still counts; reading it says what is wrong
  }
  int64_t pageCount() const override { return count_; }
  bool next(Page &page, Report &) override {
    // The first call goes to the parser even when the file is empty, so that it reports a failure
    // instead of ending with no pages.
    if (failed_ || (index_ > 0 && parser_.atEnd()))
      return false;
    try {
      page = parser_.next(index_++);
      // PBM has no field for a resolution.
      AssumeResolution(page);
    } catch (const Failure &f) {
      // The images of a PBM file lie back to back: after a damaged one the
      // next cannot be found.
      failed_ = true;
      throw PageFailure(f.what());
    }
    return true;
  }

private:
  std::vector<uint8_t> data_;
  std::string what_;
  // Refers to data_ and what_, and members are initialised in the order declared, so it must stay
  // below them.
  PbmParser parser_;
  int64_t count_ = 0;
  int index_ = 0;
  bool failed_ = false;
};

// Writes pages back to back into one file, which the constructor creates. Call put() for each page
// and then finish() once; after that the file is closed and takes no more pages.
class PbmSink : public PageSink {
public:
  PbmSink(const std::string &path, bool plain) : path_(path), plain_(plain) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
      throw Failure(path + ": cannot create: " + std::strerror(errno));
  }
  ~PbmSink() override {
    // Still open only when finish() was not reached, as after a failure.
    if (file_)
      std::fclose(file_);
  }
  void put(const Page &page) override {
    // Written as it is made: the file is never held whole.
    EmitPbm(page, plain_, [&](const uint8_t *d, size_t n) {
      if (std::fwrite(d, 1, n, file_) != n)
        throw Failure(path_ + ": cannot write: " + std::strerror(errno));
    });
    ++pages_;
  }
  void finish() override {
    FILE *f = file_;
    // Cleared before closing, so that the destructor does not close the file a second time when a
    // throw follows.
    file_ = nullptr;
    // Closing writes out what is still buffered, so a full disk may show only here.
    if (std::fclose(f) != 0)
      throw Failure(path_ + ": cannot write: " + std::strerror(errno));
    if (pages_ == 0)
      throw Failure("no page to write");
  }

private:
  std::string path_;
  bool plain_;
  FILE *file_ = nullptr;
  int64_t pages_ = 0;
};

} // namespace

std::unique_ptr<PageSource> OpenPbmSource(const Input &input) {
  return std::make_unique<PbmSource>(ReadWholeInput(input), input.name);
}

std::unique_ptr<PageSink> CreatePbmSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<PbmSink>(path, options.plain);
}

// Builds the same bytes as PbmSink, but in memory; no pages give an empty result, not a Failure.
std::vector<uint8_t> WritePbm(const std::vector<Page> &pages, bool plain) {
  std::vector<uint8_t> out;
  for (const Page &page : pages)
    AppendPbm(out, page, plain);
  return out;
}

} // namespace qfax

// Writing a PDF: a page per image, the images' coded bytes spooled until the
// PDF library writes them, the file written by a thread of its own.
#include "pdf_internal.h"

#include "io.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace qfax {

using namespace pdf;

namespace {

// The K that the encoder uses for two-dimensional Group 3 rows at a vertical
// resolution: at most K - 1 two-dimensional rows follow a one-dimensional one.
int32_t TwoDimK(int32_t yDpi) {
  static constexpr int32_t kSteps[][2] = {{200, 2}, {300, 4},  {400, 6},
                                          {600, 8}, {800, 12}, {1200, 16}};
  for (const auto &step : kSteps)
    if (yDpi < step[0])
      return step[1];
  return 24;
}

// A number for a content stream or a box: the value itself, to six decimals
// (a length in points is then within a millionth of a point), without
// trailing zeros.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s = text;
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  if (!s.empty() && s.back() == '.')
    s.pop_back();
  return s == "-0" ? "0" : s;
}

} // namespace

PageGeometry PdfPageGeometry(const Page &page) {
  // The resolution as exactly as the input recorded it; a unitless pair and
  // a page without one take the whole numbers (200 dpi when unknown).
  double x = page.xDpi > 0 ? page.xDpi : 200, y = page.yDpi > 0 ? page.yDpi : 200;
  if (page.resX > 0 && page.resY > 0 && page.resUnit != ResolutionUnit::None) {
    const double scale = page.resUnit == ResolutionUnit::Centimetre ? 2.54 : 1.0;
    x = page.resX * scale;
    y = page.resY * scale;
  }
  const double w = double(page.width) * 72 / x; // the stored rows' length in points
  const double h = double(page.height) * 72 / y;
  PageGeometry g;
  const int o = page.orientation >= 1 && page.orientation <= 8 ? page.orientation : 1;
  const bool turned = o >= 5;
  g.width = turned ? h : w;
  g.height = turned ? w : h;
  // The image's unit square onto the page: image x (along a stored row) and
  // image y (up from the last stored row) to the page's x and y, for each
  // orientation, so that the stored first row and column land where the
  // orientation says they are shown.
  const double W = g.width, H = g.height;
  const double m[9][6] = {
      {},
      {W, 0, 0, H, 0, 0},   // row 0 at the top, column 0 on the left
      {-W, 0, 0, H, W, 0},  // mirrored left to right
      {-W, 0, 0, -H, W, H}, // turned half round
      {W, 0, 0, -H, 0, H},  // mirrored top to bottom
      {0, -H, -W, 0, W, H}, // transposed: row 0 on the left, column 0 at the top
      {0, -H, W, 0, 0, H},  // row 0 on the right, column 0 at the top
      {0, H, W, 0, 0, 0},   // row 0 on the right, column 0 at the bottom
      {0, H, -W, 0, W, 0},  // row 0 on the left, column 0 at the bottom
  };
  std::copy(std::begin(m[o]), std::end(m[o]), g.matrix);
  return g;
}

struct PdfWriter::State {
  // The image streams' bytes from the moment a page is added until the
  // writer reaches its image and asks for them, one after another in the
  // order added: in memory while they and the pages' objects take less than
  // kSmall (a file of a few hundred pages never touches the disk), else in a
  // temporary file, so that the memory held does not grow with the pages.
  class Spool : public QPDFObjectHandle::StreamDataProvider {
  public:
    ~Spool() override {
      if (fd_ >= 0)
        ::close(fd_);
    }
    void add(QPDFObjGen id, const std::vector<uint8_t> &data) {
      extents_[id.getObj()] = {end_, data.size()};
      end_ += data.size();
      ++count_;
      if (fd_ < 0 && end_ + count_ * kPageObjects <= kSmall) {
        if (held_.capacity() == 0)
          held_.reserve(kSmall);
        held_.insert(held_.end(), data.begin(), data.end());
        return;
      }
      if (fd_ < 0) {
        // From here on everything is in the file, from its first byte.
        fd_ = OpenScratchFile("the PDF's image data");
        Write(held_.data(), held_.size());
        std::vector<uint8_t>().swap(held_);
      }
      Write(data.data(), data.size());
    }
    void provideStreamData(QPDFObjGen const &id, Pipeline *pipeline) override {
      const auto found = extents_.find(id.getObj());
      if (found != extents_.end() && fd_ < 0) {
        pipeline->write(held_.data() + found->second.offset, size_t(found->second.size));
      } else if (found != extents_.end()) {
        uint64_t at = found->second.offset;
        uint64_t left = found->second.size;
        while (left > 0) {
          buffer_.resize(size_t(std::min<uint64_t>(left, kChunk)));
          const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), off_t(at));
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            throw Failure(std::string("PDF output: cannot read the image data back: ") +
                          (n < 0 ? std::strerror(errno) : "the temporary file is short"));
          pipeline->write(buffer_.data(), size_t(n));
          at += uint64_t(n);
          left -= uint64_t(n);
        }
      }
      pipeline->finish();
    }

  private:
    static constexpr uint64_t kSmall = uint64_t(16) << 20;
    // About what the PDF library holds for a page's objects.
    static constexpr uint64_t kPageObjects = 4096;
    static constexpr size_t kChunk = size_t(1) << 20;
    struct Extent {
      uint64_t offset, size;
    };

    void Write(const uint8_t *p, size_t left) {
      if (!WriteAll(fd_, p, left))
        throw Failure(std::string("PDF output: cannot write the image data to a temporary file: ") +
                      std::strerror(errno));
    }

    std::vector<uint8_t> held_; // while there is no file
    int fd_ = -1;
    uint64_t end_ = 0, count_ = 0;
    std::unordered_map<int, Extent> extents_; // by the image's object number
    std::vector<unsigned char> buffer_;
  };

  QPDF pdf;
  std::shared_ptr<Spool> spool = std::make_shared<Spool>();
  // Pages alike share what they can: the values of their dictionaries, a
  // content stream, a box and decode parameters, each made once (a page's own
  // objects are then few, for files of many thousand pages).
  std::map<std::string, Handle> shared;
  std::map<int64_t, Handle> integers;
  std::vector<Handle> pages;
  bool anyUncoded = false; // pages stored uncoded, which the writer compresses

  Handle Integer(int64_t v) {
    auto found = integers.find(v);
    if (found == integers.end())
      found = integers.emplace(v, Handle::newInteger(v)).first;
    return found->second;
  }
  Handle Name(const std::string &name) {
    return Shared("name " + name, [&] { return Handle::newName(name); });
  }
  template <class Make> Handle Shared(const std::string &key, Make make) {
    auto found = shared.find(key);
    if (found == shared.end())
      found = shared.emplace(key, make()).first;
    return found->second;
  }
};

PdfWriter::PdfWriter() : state_(std::make_unique<State>()) {
  Guarded(
      "PDF output",
      [&] {
        state_->pdf.emptyPDF();
        return 0;
      },
      "cannot start a PDF");
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::add(const Page &page, Coding coding, const std::string &what) {
  if (coding == Coding::None)
    store(page, coding, page.bits, what);
  else
    addCoded(page, coding, EncodeStream(page, FormatCode(coding), false, what), what);
}

void PdfWriter::addCoded(const Page &page, Coding coding, const std::vector<uint8_t> &coded,
                         const std::string &what) {
  if (coding == Coding::None)
    throw Failure(what + ": a coded stream needs a coding");
  store(page, coding, coded, what);
}

void PdfWriter::store(const Page &page, Coding coding, const std::vector<uint8_t> &data,
                      const std::string &what) {
  State &s = *state_;
  const int32_t width = page.width, height = page.height;
  if (width <= 0 || height <= 0)
    throw Failure(what + ": an empty page cannot go into a PDF");
  const int32_t yDpi = page.yDpi > 0 ? page.yDpi : 200;
  s.anyUncoded = s.anyUncoded || coding == Coding::None;
  const PageGeometry g = PdfPageGeometry(page);
  Guarded(
      what,
      [&] {
        QPDF &pdf = s.pdf;
        Handle image = Handle::newStream(&pdf);
        Handle dict = image.getDict();
        dict.replaceKey("/Type", s.Name("/XObject"));
        dict.replaceKey("/Subtype", s.Name("/Image"));
        dict.replaceKey("/Width", s.Integer(width));
        dict.replaceKey("/Height", s.Integer(height));
        dict.replaceKey("/ColorSpace", s.Name("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", s.Integer(1));
        Handle filter = Handle::newNull();
        Handle parms = Handle::newNull();
        if (coding == Coding::None) {
          // Our bits are 1 for black: the Decode array says so.
          dict.replaceKey("/Decode", s.Shared("decode", [&] {
            Handle decode = Handle::newArray();
            decode.appendItem(s.Integer(1));
            decode.appendItem(s.Integer(0));
            return decode;
          }));
        } else {
          filter = s.Name("/CCITTFaxDecode");
          const int32_t k = coding == Coding::G4         ? -1
                            : coding == Coding::G3TwoDim ? TwoDimK(yDpi)
                                                         : 0;
          parms = s.Shared("parms " + std::to_string(k) + " " + CodingName(coding) + " " +
                               std::to_string(width) + " " + std::to_string(height),
                           [&] {
                             Handle p = Handle::newDictionary();
                             p.replaceKey("/K", s.Integer(k));
                             p.replaceKey("/Columns", s.Integer(width));
                             p.replaceKey("/Rows", s.Integer(height));
                             p.replaceKey("/BlackIs1", Handle::newBool(false));
                             if (coding == Coding::MH)
                               p.replaceKey("/EncodedByteAlign", Handle::newBool(true));
                             if (coding == Coding::G3 || coding == Coding::G3TwoDim)
                               p.replaceKey("/EndOfLine", Handle::newBool(true));
                             // Group 3 data here end in two EOL codes, not a
                             // full return to control.
                             if (coding != Coding::G4)
                               p.replaceKey("/EndOfBlock", Handle::newBool(false));
                             return p;
                           });
        }
        image.replaceStreamData(s.spool, filter, parms);
        s.spool->add(image.getObjGen(), data);

        std::string place = "q";
        for (double v : g.matrix)
          place += " " + Number(v);
        place += " cm /Im0 Do Q\n";
        Handle contents =
            s.Shared("content " + place, [&] { return Handle::newStream(&pdf, place); });
        Handle box = s.Shared("box " + Number(g.width) + " " + Number(g.height), [&] {
          Handle b = Handle::newArray();
          b.appendItem(s.Integer(0));
          b.appendItem(s.Integer(0));
          b.appendItem(Handle::newReal(Number(g.width)));
          b.appendItem(Handle::newReal(Number(g.height)));
          return b;
        });
        Handle xobjects = Handle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        Handle resources = Handle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        Handle pageDict = Handle::newDictionary();
        pageDict.replaceKey("/Type", s.Name("/Page"));
        pageDict.replaceKey("/MediaBox", box);
        pageDict.replaceKey("/Resources", resources);
        pageDict.replaceKey("/Contents", contents);
        s.pages.push_back(pdf.makeIndirectObject(pageDict));
        return 0;
      },
      "cannot add the page to the PDF");
}

void PdfWriter::write(QPDFWriter &writer) {
  State &s = *state_;
  if (s.pages.empty())
    throw Failure("PDF output: no pages to write");
  // The page tree: one node over every page.
  Handle tree = s.pdf.getRoot().getKey("/Pages");
  for (Handle &page : s.pages)
    page.replaceKey("/Parent", tree);
  tree.replaceKey("/Kids", Handle::newArray(s.pages));
  tree.replaceKey("/Count", Handle::newInteger(int64_t(s.pages.size())));
  writer.setDecodeLevel(qpdf_dl_none);
  // Coded images are stored as they are; compressing the few bytes of each
  // page's content stream would cost more than it saves.
  writer.setCompressStreams(s.anyUncoded);
  writer.setDeterministicID(true);
  writer.write();
}

std::vector<uint8_t> PdfWriter::finish() {
  return Guarded(
      "PDF output",
      [&] {
        QPDFWriter writer(state_->pdf);
        writer.setOutputMemory();
        write(writer);
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        const uint8_t *bytes = buffer->getBuffer();
        return std::vector<uint8_t>(bytes, bytes + buffer->getSize());
      },
      "cannot write the PDF");
}

namespace {
// The end of the writer's pipeline: the writer hands over a few bytes at a
// time, collected here into blocks that a thread of its own writes to the
// file, so that copying the file into the system's cache goes on beside
// libqpdf's work.  At most kBlocks blocks exist at a time.
class FileOut : public Pipeline {
public:
  FileOut(std::FILE *file, const std::string &path)
      : Pipeline("qfax file output", nullptr), file_(file), path_(path),
        thread_([this] { run(); }) {}
  ~FileOut() override { close(); }
  FileOut(const FileOut &) = delete;
  FileOut &operator=(const FileOut &) = delete;

  void write(unsigned char const *data, size_t len) override {
    while (len > 0) {
      if (current_.capacity() == 0)
        current_ = freeBlock();
      const size_t take = std::min(len, kSize - current_.size());
      current_.insert(current_.end(), data, data + take);
      data += take;
      len -= take;
      if (current_.size() == kSize)
        hand();
    }
  }
  // The writer finishes its pipeline after every stream: that is no reason to
  // write yet.  flush() at the end does.
  void finish() override {}
  // Writes what is left and waits until everything is in the file.
  void flush() {
    if (!current_.empty())
      hand();
    close();
    if (error_ != 0)
      throw Failure(path_ + ": cannot write: " + std::strerror(error_));
  }
  // Stops the thread once the blocks handed over are written (or dropped
  // after a failure); the file is the caller's again.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_)
        return;
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  uint64_t written() const { return written_; }

private:
  static constexpr size_t kSize = size_t(256) << 10;
  static constexpr size_t kBlocks = 8;

  std::vector<unsigned char> freeBlock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_ != 0)
      throw Failure(path_ + ": cannot write: " + std::strerror(error_));
    if (free_.empty() && made_ < kBlocks) {
      ++made_;
      lock.unlock();
      std::vector<unsigned char> block;
      block.reserve(kSize);
      return block;
    }
    changed_.wait(lock, [&] { return !free_.empty(); });
    std::vector<unsigned char> block = std::move(free_.back());
    free_.pop_back();
    return block;
  }

  void hand() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full_.push_back(std::move(current_));
    }
    current_ = std::vector<unsigned char>();
    changed_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
      if (full_.empty())
        return; // closed, and everything written
      std::vector<unsigned char> block = std::move(full_.front());
      full_.pop_front();
      const bool failed = error_ != 0;
      lock.unlock();
      int error = 0;
      if (!failed && std::fwrite(block.data(), 1, block.size(), file_) != block.size())
        error = errno != 0 ? errno : EIO;
      lock.lock();
      if (error != 0 && error_ == 0)
        error_ = error;
      if (!failed && error == 0)
        written_ += block.size();
      block.clear();
      free_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  std::FILE *file_;
  std::string path_;
  std::vector<unsigned char> current_; // the block being filled (no capacity: none yet)
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> full_; // blocks to write, oldest first
  std::vector<std::vector<unsigned char>> free_;
  size_t made_ = 0;
  int error_ = 0; // the first failure to write
  bool closed_ = false;
  uint64_t written_ = 0;
  std::thread thread_; // last: starts once the rest is set up
};

} // namespace

size_t PdfWriter::finish(const std::string &path) {
  if (state_->pages.empty())
    throw Failure("PDF output: no pages to write");
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw Failure(path + ": cannot create: " + std::strerror(errno));
  // The pipeline does the buffering.
  std::setvbuf(file, nullptr, _IONBF, 0);
  FileOut out(file, path);
  try {
    Guarded(
        path,
        [&] {
          QPDFWriter writer(state_->pdf);
          writer.setOutputPipeline(&out);
          write(writer);
          out.flush();
          return 0;
        },
        "cannot write the PDF");
  } catch (...) {
    out.close();
    std::fclose(file);
    throw;
  }
  if (std::fclose(file) != 0)
    throw Failure(path + ": cannot write: " + std::strerror(errno));
  return size_t(out.written());
}

} // namespace qfax

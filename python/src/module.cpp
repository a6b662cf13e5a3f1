// The extension module qffaxu._qffaxu: the converter library's C entry points
// for Python.  Every call releases the GIL while the library works, and hands
// the library's result record back as a dict; the package turns failed
// statuses into exceptions.
#include <qffaxu/qfaxconv.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace py = pybind11;

namespace {

// Wraps the library's decode, encode, probe, convert and page-reading calls for Python. Each
// wrapper checks and unpacks its arguments under the GIL, releases it for the library call, then
// takes it back before touching a Python object again. The result record the library hands out
// goes into a Result, which frees it on every path, and ResultDict copies its fields out. Image
// and stream buffers are likewise copied into Python objects before they go back to qfc_free.
// Pages alone keeps a library handle between calls, guarded by a busy flag.
struct ResultFree {
  void operator()(qfc_result *r) const { qfc_result_free(r); }
};
using Result = std::unique_ptr<qfc_result, ResultFree>;

// The library's text as str; file names in it that are not UTF-8 come back
// as os.fsdecode gives them.
py::str Text(const char *text) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(text ? text : ""));
}

py::dict ResultDict(const qfc_result *r) {
  py::dict d;
  d["status"] = qfc_result_status(r);
  d["pages"] = qfc_result_pages(r);
  d["damaged"] = qfc_result_damaged(r);
  d["left_out"] = qfc_result_left_out(r);
  d["bytes_in"] = qfc_result_bytes_in(r);
  d["bytes_out"] = qfc_result_bytes_out(r);
  d["error"] = Text(qfc_result_error(r));
  py::list messages;
  for (size_t i = 0, n = qfc_result_message_count(r); i < n; ++i) {
    const qfc_message *m = qfc_result_message(r, i);
    py::dict message;
    message["severity"] = m->severity;
    message["code"] = m->code;
    message["page"] = m->page;
    message["first_row"] = m->first_row;
    message["last_row"] = m->last_row;
    message["option"] = m->option ? py::object(py::str(m->option)) : py::object(py::none());
    message["text"] = Text(m->text);
    messages.append(message);
  }
  d["messages"] = messages;
  return d;
}

// An options record set by name from text ({name: text, or None for a flag});
// the texts live as long as the record.
class Record {
public:
  explicit Record(const std::map<std::string, std::optional<std::string>> &given) {
    qfc_options_init(&options_);
    for (const auto &[name, value] : given) {
      const char *text = value ? values_.emplace_back(*value).c_str() : nullptr;
      qfc_result *raw = nullptr;
      if (qfc_options_set(&options_, name.c_str(), text, &raw) != QFC_CLEAN) {
        error_ = Result(raw);
        return;
      }
      qfc_result_free(raw);
    }
  }
  const qfc_options *options() const { return &options_; }
  // The result of the first option that could not be set, or null.
  const qfc_result *error() const { return error_.get(); }

private:
  qfc_options options_;
  std::deque<std::string> values_;
  Result error_;
};
using OptionTexts = std::map<std::string, std::optional<std::string>>;

// The library's option table.
py::list OptionTable() {
  py::list out;
  for (size_t i = 0; i < qfc_option_count(); ++i) {
    const qfc_option_info *o = qfc_option_at(i);
    py::dict d;
    d["name"] = o->name;
    d["kind"] = o->kind;
    d["scope"] = o->scope;
    d["low"] = o->low;
    d["high"] = o->high;
    d["choices"] = o->choices ? o->choices : "";
    d["separators"] = o->separators ? o->separators : "";
    d["help"] = o->help;
    d["short"] = o->short_name ? std::string(1, o->short_name) : std::string();
    d["value_name"] = o->value_name;
    out.append(d);
  }
  return out;
}

// The name a batch gives the output of `source` under the options `to` and
// `compression`; None when the record is wrong.
py::object OutputName(const std::string &source, const OptionTexts &options) {
  Record record(options);
  if (record.error())
    return py::none();
  const qfc_options *o = record.options();
  const size_t n = qfc_output_name(source.c_str(), o->to, o->compression, nullptr, 0);
  std::string name(n + 1, '\0');
  qfc_output_name(source.c_str(), o->to, o->compression, name.data(), name.size());
  name.resize(n);
  return Text(name.c_str());
}

// The result of options that cannot be set, or None.
py::object Check(const OptionTexts &options) {
  Record record(options);
  return record.error() ? py::object(ResultDict(record.error())) : py::object(py::none());
}

int32_t RemoveUnfinished(const std::string &output) {
  py::gil_scoped_release unlocked;
  return qfc_remove_unfinished(output.c_str());
}

// One row of packed bits (set = black) as bools, True for white.  With SSE2,
// sixteen bools at a time: each of two bytes spread over eight lanes, each
// lane tested against its own bit; the pixels left over one at a time.
void UnpackRow(const uint8_t *row, bool *line, int32_t width) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i bit =
      _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 1, 2, 4, 8, 16, 32, 64, char(128));
  const __m128i one = _mm_set1_epi8(1);
  for (; x + 16 <= width; x += 16) {
    uint16_t two;
    std::memcpy(&two, row + x / 8, 2);
    if (two == 0) { // white, as most of a page is
      _mm_storeu_si128(reinterpret_cast<__m128i *>(line + x), one);
      continue;
    }
    __m128i v = _mm_cvtsi32_si128(two);
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_unpacklo_epi16(v, v);
    v = _mm_unpacklo_epi32(v, v);
    v = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, bit), _mm_setzero_si128()), one);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(line + x), v);
  }
#endif
  for (; x < width; ++x)
    line[x] = !((row[x >> 3] >> (7 - (x & 7))) & 1);
}

// Whether a page of this size can be handed over as a bool array: one byte a
// pixel, within the library's page limit.
bool FitsUnpacked(int32_t width, int32_t height) {
  return uint64_t(width) * uint64_t(height) <= qfc_max_page_bytes();
}

// Packed rows (set bit = black) as a bool array with True for white, the way
// Pillow's one-bit images read; None when the array would pass the page limit.
py::object Unpack(const uint8_t *bits, size_t stride, int32_t width, int32_t height) {
  if (!FitsUnpacked(width, height))
    return py::none();
  py::array_t<bool> out({py::ssize_t(height), py::ssize_t(width)});
  bool *dst = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (int32_t y = 0; y < height; ++y)
      UnpackRow(bits + size_t(y) * stride, dst + size_t(y) * size_t(width), width);
  }
  return out;
}

py::array_t<uint8_t> Packed(const uint8_t *bits, size_t stride, int32_t height) {
  py::array_t<uint8_t> out({py::ssize_t(height), py::ssize_t(stride)});
  // With no rows there is nothing to copy, and bits is not handed to memcpy.
  if (height > 0)
    std::memcpy(out.mutable_data(), bits, size_t(height) * stride);
  return out;
}

py::object Decode(py::buffer data, const std::string &coding, int32_t width, int32_t height,
                  bool lsb, bool packed) {
  py::buffer_info in = data.request();
  // The dimension test comes first so that strides[0] exists when it is read. The stride test
  // turns away views with gaps, such as a memoryview sliced with a step of 2, because the library
  // is given only a pointer and a length.
  if (in.ndim != 1 || in.itemsize != 1 || (in.ndim == 1 && in.strides[0] != 1))
    throw py::type_error("decode takes bytes or another contiguous buffer of bytes");
  const size_t size = size_t(in.size);
  uint8_t *bits = nullptr;
  qfc_result *raw = nullptr;
  {
    py::gil_scoped_release unlocked;
    // The height goes in by address, and the arrays below are shaped by the value it holds after
    // the call, not by the one the caller passed.
    qfc_decode(in.ptr, size, coding.c_str(), width, &height, lsb, &bits, &raw);
  }
  Result result(raw);
  py::dict d = ResultDict(result.get());
  py::object image = py::none();
  // Without a bitmap the image stays None, and the caller still gets the result dict to see why.
  if (bits) {
    const size_t stride = (size_t(width) + 7) / 8;
    image = packed ? py::object(Packed(bits, stride, height))
                   : py::object(Unpack(bits, stride, width, height));
    // Both Packed and Unpack have made their own copy by now, so the library's buffer can go.
    qfc_free(bits);
  }
  return py::make_tuple(image, d);
}

// Codes packed rows: a C-contiguous 2-D uint8 array of `width` pixels a row
// (the package packs bool images before).
py::tuple Encode(py::array_t<uint8_t, py::array::c_style> rows, int64_t width,
                 const std::string &coding, bool lsb) {
  if (rows.ndim() != 2)
    throw py::value_error("packed rows are a 2-D uint8 array");
  const int64_t height = rows.shape(0);
  const size_t stride = size_t(rows.shape(1));
  if (height > std::numeric_limits<int32_t>::max() || width > std::numeric_limits<int32_t>::max())
    throw py::value_error("an image to code has fewer than 2**31 rows and columns, not " +
                          std::to_string(height) + " x " + std::to_string(width));
  uint8_t *data = nullptr;
  size_t size = 0;
  qfc_result *raw = nullptr;
  {
    py::gil_scoped_release unlocked;
    qfc_encode(rows.data(), stride, int32_t(width), int32_t(height), coding.c_str(), lsb, &data,
               &size, &raw);
  }
  Result result(raw);
  py::object out = py::none();
  if (data) {
    out = py::bytes(reinterpret_cast<const char *>(data), size);
    qfc_free(data);
  }
  return py::make_tuple(out, ResultDict(result.get()));
}

py::tuple Probe(py::buffer data) {
  py::buffer_info in = data.request();
  if (in.ndim != 1 || in.itemsize != 1 || in.strides[0] != 1)
    throw py::type_error("probe takes bytes or another contiguous buffer of bytes");
  // Zeroed so that found reads as false if the call leaves the struct untouched.
  qfc_probe probe{};
  qfc_result *raw = nullptr;
  {
    py::gil_scoped_release unlocked;
    qfc_probe_data(in.ptr, size_t(in.size), &probe, &raw);
  }
  Result result(raw);
  py::object found = py::none();
  if (probe.found) {
    py::dict f;
    f["kind"] = probe.headered ? "fax file" : "stream";
    f["coding"] = std::string(probe.coding);
    f["width"] = probe.width;
    f["height"] = probe.height;
    f["offset"] = probe.offset;
    f["lsb"] = bool(probe.lsbFirst);
    // A resolution counts only if both axes are positive; otherwise dpi is None.
    f["dpi"] = probe.xDpi > 0 && probe.yDpi > 0 ? py::object(py::make_tuple(probe.xDpi, probe.yDpi))
                                                : py::object(py::none());
    found = f;
  }
  return py::make_tuple(found, ResultDict(result.get()));
}

// Converts on a thread of its own while the calling thread waits for it and
// for signals: when a signal handler raises (Ctrl-C's KeyboardInterrupt), the
// conversion is cancelled, waited for, and the exception goes on.
py::dict Convert(const std::string &source, const std::string &destination,
                 const OptionTexts &options) {
  Record record(options);
  if (record.error())
    return ResultDict(record.error());
  qfc_result *raw = nullptr;
  int32_t cancel = 0;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  qfc_callbacks callbacks{};
  callbacks.size = sizeof callbacks;
  callbacks.cancel = &cancel;
  std::thread worker([&] {
    qfc_convert(source.c_str(), destination.c_str(), record.options(), &callbacks, &raw);
    std::lock_guard<std::mutex> held(lock);
    done = true;
    finished.notify_one();
  });
  bool interrupted = false;
  while (true) {
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> held(lock);
      finished.wait_for(held, std::chrono::milliseconds(50), [&] { return done; });
      if (done)
        break;
    }
    if (PyErr_CheckSignals() != 0) {
      interrupted = true;
      __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
      py::gil_scoped_release unlocked;
      worker.join();
      break;
    }
  }
  if (worker.joinable()) {
    py::gil_scoped_release unlocked;
    worker.join();
  }
  Result result(raw);
  if (interrupted)
    throw py::error_already_set();
  return ResultDict(result.get());
}

// The pages of a file, read one at a time.
class Pages {
public:
  Pages(const std::string &path, const OptionTexts &options, bool packed) : packed_(packed) {
    Record record(options);
    if (record.error()) {
      opened_ = ResultDict(record.error());
      return;
    }
    qfc_result *raw = nullptr;
    {
      py::gil_scoped_release unlocked;
      qfc_pages_open(path.c_str(), record.options(), &pages_, &raw);
    }
    Result result(raw);
    opened_ = ResultDict(result.get());
  }
  ~Pages() { qfc_pages_close(pages_); }
  Pages(const Pages &) = delete;
  Pages &operator=(const Pages &) = delete;

  py::dict opened() const { return opened_; }

  // (page dict or None at the end, result dict).
  py::tuple next() {
    // Reached after close(), or if opening left the handle null. The caller gets the opening
    // result instead of an error.
    if (pages_ == nullptr)
      return py::make_tuple(py::none(), opened_);
    // The library's reader is used by one thread at a time; the flag is read
    // and set with the GIL held.
    if (busy_)
      throw py::value_error("the pages of a file are read by one thread at a time");
    qfc_page page{};
    qfc_result *raw = nullptr;
    int32_t got = 0;
    // Set before the GIL is released and cleared once it is held again, so another thread entering
    // next() or close() during the read sees it.
    busy_ = true;
    {
      py::gil_scoped_release unlocked;
      got = qfc_pages_next(pages_, &page, &raw);
    }
    busy_ = false;
    Result result(raw);
    py::dict d = ResultDict(result.get());
    // Any value but 1 means there is no page. The dict goes along so that the caller can tell the
    // end of the file from a failure.
    if (got != 1)
      return py::make_tuple(py::none(), d);
    py::dict p;
    // The pixels are copied into a new array, so a page dict does not depend on the reader's
    // buffer after the next read or a close.
    p["image"] = packed_ ? py::object(Packed(page.bits, page.stride, page.height))
                         : py::object(Unpack(page.bits, page.stride, page.width, page.height));
    p["width"] = page.width;
    p["height"] = page.height;
    p["dpi"] = py::make_tuple(page.xDpi, page.yDpi);
    p["resolution_recorded"] = bool(page.resolutionRecorded);
    p["damaged"] = bool(page.damaged);
    p["number"] = page.number;
    return py::make_tuple(p, d);
  }

  void close() {
    // Closing now would pull the handle from under a read that is running without the GIL.
    if (busy_)
      throw py::value_error("the pages of a file are being read on another thread");
    qfc_pages_close(pages_);
    // Cleared so that later calls to next() see that there is no reader.
    pages_ = nullptr;
  }

private:
  qfc_pages *pages_ = nullptr;
  bool packed_ = false;
  bool busy_ = false;
  py::dict opened_;
};

} // namespace

PYBIND11_MODULE(_qffaxu, m) {
  m.doc() = "The converter library's entry points; use the qffaxu package rather than this.";
  m.attr("CLEAN") = QFC_CLEAN;
  m.attr("FAILED") = QFC_FAILED;
  m.attr("USAGE") = QFC_USAGE;
  m.attr("INCOMPLETE") = QFC_INCOMPLETE;
  m.def("decode", &Decode, py::arg("data"), py::arg("coding"), py::arg("width"), py::arg("height"),
        py::arg("lsb"), py::arg("packed"));
  m.attr("MAX_PAGE_BYTES") = qfc_max_page_bytes();
  m.def("encode", &Encode, py::arg("rows"), py::arg("width"), py::arg("coding"), py::arg("lsb"));
  m.def("probe", &Probe, py::arg("data"));
  m.def("convert", &Convert, py::arg("source"), py::arg("destination"), py::arg("options"));
  m.def("options", &OptionTable);
  m.def("output_name", &OutputName, py::arg("source"), py::arg("options"));
  m.def("remove_unfinished", &RemoveUnfinished, py::arg("output"));
  m.def("check", &Check, py::arg("options"));
  m.attr("NOTE") = QFC_NOTE;
  m.attr("DAMAGE") = QFC_DAMAGE;
  m.attr("LEFT_OUT") = QFC_LEFT_OUT;
  m.attr("SUMMARY") = QFC_SUMMARY;
  m.attr("ERROR") = QFC_ERROR;
  m.attr("USAGE_ERROR") = QFC_USAGE_ERROR;
  m.attr("VALUE_FLAG") = QFC_VALUE_FLAG;
  m.attr("VALUE_NUMBER") = QFC_VALUE_NUMBER;
  m.attr("VALUE_CHOICE") = QFC_VALUE_CHOICE;
  m.attr("VALUE_TEXT") = QFC_VALUE_TEXT;
  m.attr("VALUE_PAIR") = QFC_VALUE_PAIR;
  m.attr("VALUE_PAGES") = QFC_VALUE_PAGES;
  m.attr("SCOPE_READ") = QFC_SCOPE_READ;
  m.attr("SCOPE_CONVERT") = QFC_SCOPE_CONVERT;
  py::class_<Pages>(m, "Pages")
      .def(py::init<const std::string &, const OptionTexts &, bool>())
      .def("opened", &Pages::opened)
      .def("next", &Pages::next)
      .def("close", &Pages::close);
}

// Image dictionaries of a PDF: which filters and decode parameters an image
// has, what it is for the reader, and its coded rows with the filters ahead
// of the fax decoding undone.
#include "pdf_internal.h"

#include <cmath>

namespace qfax::pdf {

namespace {

int32_t IntOr(Handle h, int32_t fallback) {
  int value = 0;
  if (h.isInteger() && h.getValueAsInt(value))
    return value;
  if (h.isReal()) {
    const double d = h.getNumericValue();
    if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0)
      return int32_t(d);
  }
  return fallback;
}

bool BoolOr(Handle h, bool fallback) {
  bool value = false;
  return h.getValueAsBool(value) ? value : fallback;
}

std::string NameOf(Handle h) {
  std::string name;
  return h.getValueAsName(name) ? name : std::string();
}

// Filters that the PDF library undoes by itself.
bool IsPlainFilter(const std::string &name) {
  static const char *const kNames[] = {"/FlateDecode",     "/Fl", "/LZWDecode",      "/LZW",
                                       "/RunLengthDecode", "/RL", "/ASCIIHexDecode", "/AHx",
                                       "/ASCII85Decode",   "/A85"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Whether a /Decode array turns the samples round.
bool DecodeFlipped(Handle dict) {
  Handle decode = dict.getKey("/Decode");
  return decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
         decode.getArrayItem(1).isNumber() &&
         decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
}

std::string FilterText(const Filters &f) {
  std::string out;
  for (const std::string &n : f.names)
    out += (out.empty() ? "" : " ") + (n.size() > 1 ? n.substr(1) : n);
  return out.empty() ? "no filter" : out;
}

// Whether sample value 0 is the dark end of the colour space.  Subtractive
// spaces and palettes whose first entry is the lighter one say no.
bool ZeroIsDark(Handle cs) {
  if (cs.isArray() && cs.getArrayNItems() > 0) {
    const std::string family = NameOf(cs.getArrayItem(0));
    if ((family == "/Indexed" || family == "/I") && cs.getArrayNItems() >= 4) {
      Handle base = cs.getArrayItem(1);
      Handle lookup = cs.getArrayItem(3);
      std::string table;
      if (lookup.isString())
        table = lookup.getStringValue();
      else if (lookup.isStream()) {
        // Two entries are all that is compared; a table holds at most 256.
        std::vector<uint8_t> bytes;
        BoundedSink sink(bytes, 1024);
        if (PipeStream(lookup, sink, qpdf_dl_generalized))
          table.assign(bytes.begin(), bytes.end());
      }
      const std::string baseName =
          NameOf(base.isArray() && base.getArrayNItems() > 0 ? base.getArrayItem(0) : base);
      const size_t n = baseName == "/DeviceRGB" || baseName == "/RGB" || baseName == "/CalRGB" ? 3
                       : baseName == "/DeviceCMYK" || baseName == "/CMYK"                      ? 4
                                                                                               : 1;
      if (table.size() < 2 * n)
        return true;
      auto light = [&](size_t entry) {
        int sum = 0;
        for (size_t i = 0; i < n; ++i)
          sum += static_cast<unsigned char>(table[entry * n + i]);
        return n == 4 ? -sum : sum;
      };
      return light(0) <= light(1);
    }
    if (family == "/ICCBased" && cs.getArrayNItems() > 1) {
      Handle stream = cs.getArrayItem(1);
      if (stream.isStream() && IntOr(stream.getDict().getKey("/N"), 1) == 4)
        return false;
      return true;
    }
    return family != "/DeviceCMYK" && family != "/CMYK" && family != "/Separation" &&
           family != "/DeviceN";
  }
  const std::string name = NameOf(cs);
  return name != "/DeviceCMYK" && name != "/CMYK";
}

// The codec's layout for decode parameters K, EndOfLine and
// EncodedByteAlign.  Rows with end-of-line codes may have fill before them,
// so the alignment does not matter there; without them, K > 0 rows start
// with their tag bit, and with EncodedByteAlign every row (its tag bit
// first) starts on a byte boundary.
void ChooseFormat(PdfFaxImage &image) {
  if (image.k < 0) {
    image.format = image.byteAlign ? QFX_FORMAT_G4_ALIGNED : QFX_FORMAT_G4;
    image.codingName = "g4";
  } else if (image.k > 0) {
    image.format = image.endOfLine   ? QFX_FORMAT_G3_2D
                   : image.byteAlign ? QFX_FORMAT_G3_2D_ALIGNED
                                     : QFX_FORMAT_G3_2D_TAGGED;
    image.codingName = "g3-2d";
  } else if (!image.endOfLine) {
    image.format = image.byteAlign ? QFX_FORMAT_G3_ALIGNED : QFX_FORMAT_G3_PACKED;
    image.codingName = image.byteAlign ? "mh" : "g3";
  } else {
    image.format = QFX_FORMAT_G3_1D;
    image.codingName = "g3";
  }
}

} // namespace

Filters FiltersOf(Handle dict) {
  Filters f;
  Handle filter = dict.getKey("/Filter");
  Handle parms = dict.getKey("/DecodeParms");
  if (parms.isNull())
    parms = dict.getKey("/DP");
  if (filter.isNull())
    filter = dict.getKey("/F");
  if (filter.isName()) {
    f.names.push_back(NameOf(filter));
    f.parms.push_back(parms.isArray() ? parms.getArrayItem(0) : parms);
  } else if (filter.isArray()) {
    const int n = filter.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      Handle item = filter.getArrayItem(i);
      if (!item.isName())
        f.valid = false;
      f.names.push_back(NameOf(item));
      f.parms.push_back(parms.isArray() ? parms.getArrayItem(i) : Handle::newNull());
    }
  } else if (!filter.isNull()) {
    f.valid = false;
  }
  return f;
}

bool IsFaxFilter(const std::string &name) { return name == "/CCITTFaxDecode" || name == "/CCF"; }

// Describes an image: a fax-coded 1-bit image or mask (Fax), a 1-bit one
// stored uncoded or behind general-purpose filters (Uncoded), or anything
// else, named in `other`.
ImageUse DescribeImage(Handle image, PdfFaxImage &im, std::string &other) {
  Handle dict = image.getDict();
  const Filters filters = FiltersOf(dict);
  const int32_t width = IntOr(dict.getKey("/Width"), 0);
  const int32_t height = IntOr(dict.getKey("/Height"), 0);
  const bool mask = BoolOr(dict.getKey("/ImageMask"), false);
  const int32_t bits = mask ? 1 : IntOr(dict.getKey("/BitsPerComponent"), 0);
  const bool fax = filters.valid && !filters.names.empty() && IsFaxFilter(filters.names.back()) &&
                   std::none_of(filters.names.begin(), filters.names.end() - 1, IsFaxFilter);
  const bool generalized =
      filters.valid && std::all_of(filters.names.begin(), filters.names.end(), IsPlainFilter);
  im = PdfFaxImage{};
  im.width = width;
  im.height = height;
  im.mask = mask;
  im.decodeFlip = DecodeFlipped(dict);
  im.filters = FilterText(filters);
  if (!fax && generalized && bits == 1) {
    im.zeroIsDark = mask ? true : ZeroIsDark(dict.getKey("/ColorSpace"));
    im.uncoded = true;
    im.columns = width;
    im.rows = height;
    im.codingName = "none";
    return ImageUse::Uncoded;
  }
  if (!fax || (bits != 1 && bits != 0)) {
    other = std::to_string(width) + " x " + std::to_string(height) + " " + std::to_string(bits) +
            "-bit image (" + FilterText(filters) + ")";
    return ImageUse::Other;
  }
  Handle parms = filters.parms.back();
  auto get = [&](const char *key) {
    return parms.isDictionary() ? parms.getKey(key) : Handle::newNull();
  };
  im.k = IntOr(get("/K"), 0);
  im.columns = IntOr(get("/Columns"), 1728);
  im.rows = IntOr(get("/Rows"), 0);
  im.byteAlign = BoolOr(get("/EncodedByteAlign"), false);
  im.endOfLine = BoolOr(get("/EndOfLine"), false);
  im.endOfBlock = BoolOr(get("/EndOfBlock"), true);
  im.blackIs1 = BoolOr(get("/BlackIs1"), false);
  im.zeroIsDark = mask ? true : ZeroIsDark(dict.getKey("/ColorSpace"));
  ChooseFormat(im);
  return ImageUse::Fax;
}

// The coded rows of a fax image, the filters ahead of the fax decoding
// undone, at most `limit` bytes (more is a Failure: the image is too large).
// For the filters, the image's own filter list is cut to them while it is
// read, so that no copy of the stream stays behind in the document.
std::vector<uint8_t> ReadCoded(Handle image, size_t limit, const std::string &what) {
  std::vector<uint8_t> coded;
  Handle dict = image.getDict();
  const Filters filters = FiltersOf(dict);
  BoundedSink sink(coded, limit);
  if (filters.names.size() <= 1) {
    // What can be read is decoded: data cut short show as damaged rows.
    PipeStream(image, sink, qpdf_dl_none);
  } else {
    Handle before = Handle::newArray();
    Handle parms = Handle::newArray();
    for (size_t i = 0; i + 1 < filters.names.size(); ++i) {
      before.appendItem(Handle::newName(filters.names[i]));
      parms.appendItem(filters.parms[i]);
    }
    static const char *const kKeys[] = {"/Filter", "/DecodeParms", "/F", "/DP"};
    Handle kept[4];
    for (int i = 0; i < 4; ++i)
      kept[i] = dict.getKey(kKeys[i]);
    auto restore = [&] {
      for (int i = 0; i < 4; ++i)
        if (kept[i].isNull())
          dict.removeKey(kKeys[i]);
        else
          dict.replaceKey(kKeys[i], kept[i]);
    };
    dict.removeKey("/F");
    dict.removeKey("/DP");
    dict.replaceKey("/Filter", before);
    dict.replaceKey("/DecodeParms", parms);
    bool done = false;
    try {
      done = PipeStream(image, sink, qpdf_dl_all);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (!done && !sink.cut)
      throw Failure(what + ": the filters " + FilterText(filters) +
                    " ahead of the fax decoding cannot be undone");
  }
  if (sink.cut)
    throw Failure(what + ": the image is too large: its coded data pass " +
                  std::to_string((limit + (size_t(1) << 20) - 1) >> 20) +
                  " MiB, more than any coding of the page takes");
  return coded;
}

} // namespace qfax::pdf

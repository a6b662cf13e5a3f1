// What a PDF page's content says: its streams decoded and joined, and the
// images it draws, followed into forms, with the transformation of each.
#include "pdf_internal.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <cstdlib>

namespace qfax::pdf {

// Turns a page's content into a list of drawn images. The page's streams are first decoded into
// one buffer, which can be scanned for inline images; the buffer is then tokenized while the
// transformation matrix is tracked, and each image a Do operator names is recorded with its drawn
// size. Forms are decoded and walked by recursion with the same output list and byte budget.
// Content that fails to decode or reaches the size limit is marked as not whole, and the streams
// after it are left out.
PageContent ReadContent(QPDFPageObjectHelper &page) {
  PageContent content;
  Handle contents = page.getObjectHandle().getKey("/Contents");
  std::vector<Handle> streams;
  if (contents.isStream())
    streams.push_back(contents);
  else if (contents.isArray())
    for (int i = 0; i < contents.getArrayNItems(); ++i)
      if (Handle item = contents.getArrayItem(i); item.isStream())
        streams.push_back(item);
  for (Handle &stream : streams) {
    BoundedSink sink(content.bytes, kMaxContentBytes);
    if (!PipeStream(stream, sink, qpdf_dl_generalized) || sink.cut ||
        content.bytes.size() == kMaxContentBytes) {
      content.whole = false;
      break;
    }
    // Keeps the last token of one stream from running into the first of the next: "q" and "Q" must
    // not become "qQ".
    content.bytes.push_back('\n');
  }
  return content;
}

// Looks at raw bytes without tokenizing, so a standalone BI inside a text string counts too; true
// means only that an inline image is possible.
bool MayHoldInlineImage(const std::vector<uint8_t> &content) {
  for (size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] == 'B' && content[i + 1] == 'I' && (i == 0 || IsPdfDelimiter(content[i - 1])) &&
        (i + 2 == content.size() || IsPdfDelimiter(content[i + 2])))
      return true;
  return false;
}

namespace {

// Most images and nested forms followed on one page.
constexpr size_t kMaxDrawnImages = 100000;
// Also ends the recursion for a form that draws itself.
constexpr int kMaxFormDepth = 8;

} // namespace

void CollectDrawn(Handle resources, const std::vector<uint8_t> &content, const Matrix &start,
                  int depth, size_t &budget, std::vector<DrawnImage> &out) {
  auto input = std::make_shared<BufferInputSource>(
      "content", std::string(reinterpret_cast<const char *>(content.data()), content.size()));
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::vector<Matrix> saved;
  Matrix ctm = start;
  std::vector<double> numbers;
  std::string name;
  Handle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : Handle::newNull();
  while (out.size() < kMaxDrawnImages) {
    const QPDFTokenizer::Token t = tokenizer.readToken(input, "content", true);
    const auto type = t.getType();
    if (type == QPDFTokenizer::tt_eof)
      break;
    if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) {
      numbers.push_back(std::strtod(t.getValue().c_str(), nullptr));
      continue;
    }
    if (type == QPDFTokenizer::tt_name) {
      name = t.getValue();
      numbers.clear();
      continue;
    }
    if (type == QPDFTokenizer::tt_word) {
      const std::string &word = t.getValue();
      if (word == "q" && saved.size() < 1024) {
        saved.push_back(ctm);
      } else if (word == "Q" && !saved.empty()) {
        ctm = saved.back();
        saved.pop_back();
      } else if (word == "cm" && numbers.size() >= 6) {
        Matrix m;
        std::copy(numbers.end() - 6, numbers.end(), m.m);
        // The new matrix goes on the left because it applies to coordinates before the existing
        // one does.
        ctm = m.times(ctm);
      } else if (word == "ID") {
        // One whitespace byte separates ID from the data; the data is then read as a single token,
        // so binary bytes are not taken for operators.
        char ch = 0;
        input->read(&ch, 1);
        tokenizer.expectInlineImage(input);
        tokenizer.readToken(input, "content", true);
      } else if (word == "Do" && !name.empty() && xobjects.isDictionary()) {
        Handle x = xobjects.getKey(name);
        if (x.isStream() && x.isImage(false)) {
          DrawnImage d;
          d.image = x;
          // Lengths of the unit square's transformed sides, so rotation does not matter: "0 792
          // -612 0 0 0 cm" from identity gives 792 by 612.
          d.widthPt = std::hypot(ctm.m[0], ctm.m[1]);
          d.heightPt = std::hypot(ctm.m[2], ctm.m[3]);
          out.push_back(d);
        } else if (x.isStream() && x.isFormXObject() && depth < kMaxFormDepth && budget > 0) {
          std::vector<uint8_t> inner;
          BoundedSink sink(inner, budget);
          if (PipeStream(x, sink, qpdf_dl_generalized) && !sink.cut) {
            // The budget is shared by reference, so forms drawn repeatedly or nested use up one
            // total.
            budget -= inner.size();
            Matrix form;
            Handle matrix = x.getDict().getKey("/Matrix");
            if (matrix.isArray() && matrix.getArrayNItems() == 6)
              for (int i = 0; i < 6; ++i)
                if (matrix.getArrayItem(i).isNumber())
                  form.m[i] = matrix.getArrayItem(i).getNumericValue();
            Handle own = x.getDict().getKey("/Resources");
            CollectDrawn(own.isDictionary() ? own : resources, inner, form.times(ctm), depth + 1,
                         budget, out);
          }
        }
      }
    }
    // Operands serve one operator only; numbers and names skip this by continuing above.
    name.clear();
    numbers.clear();
  }
}

} // namespace qfax::pdf

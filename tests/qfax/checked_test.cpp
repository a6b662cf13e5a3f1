// The check of pages passed on as coded rows (tools/qfaxconv/checked.*): with
// worker threads reading ahead, a caller sees the same pages, reports and
// failures in the same order as with the checks made one page at a time, and
// the source underneath gets the same calls.
#include "../../tools/qfaxconv/checked.h"
#include "../../tools/qfaxconv/codec.h"
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace qfaxtest;

namespace {

// What the scripted source gives for one call.
enum class Step { Clean, Damaged, Bits, PageFails, InputFails, CheckFails };

// Packs a bitmap with one element per pixel into page rows, eight pixels to a byte with the
// leftmost in the highest bit: x = 10 sets bit 0x20 of byte 1. Bits are only ever set, so the rows
// have to start out clear.
qfax::Page ToPage(const Bitmap &b) {
  qfax::Page page = qfax::MakePage(b.width, b.height, "test page");
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.px[size_t(y) * b.width + x])
        page.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
  return page;
}

// A source that plays a script and logs the calls made to it.
class ScriptedSource : public qfax::PageSource {
public:
  ScriptedSource(std::vector<Step> script, std::vector<std::string> &calls)
      : script_(std::move(script)), calls_(calls) {
    const qfax::Page page = ToPage(NoisePage(1728, 200, 7));
    clean_ = qfax::EncodeStream(page, QFX_FORMAT_G4, false, "test page");
    // Zero bytes in the middle of the stream are no Group 4 code.
    damaged_ = clean_;
    std::fill(damaged_.begin() + ptrdiff_t(damaged_.size() / 2),
              damaged_.begin() + ptrdiff_t(damaged_.size() / 2 + 16), 0);
    bits_ = page.bits;
  }
  int64_t pageCount() const override { return int64_t(script_.size()); }
  bool next(qfax::Page &page, qfax::Report &report) override {
    calls_.push_back("next " + std::to_string(at_ + 1));
    if (at_ >= script_.size())
      return false;
    const size_t i = at_++;
    const std::string what = "in: page " + std::to_string(i + 1);
    report.note(what + ": read");
    page = qfax::Page{};
    page.width = 1728;
    page.height = 200;
    switch (script_[i]) {
    case Step::CheckFails:
      // Rows of no width: the codec refuses to check them.
      page.width = -1;
      [[fallthrough]];
    case Step::Clean:
    case Step::Damaged:
      page.coded = script_[i] == Step::Damaged ? damaged_ : clean_;
      page.codedWhat = what;
      page.inputFormat = QFX_FORMAT_G4;
      break;
    case Step::Bits:
      page.bits = bits_;
      break;
    case Step::PageFails:
      throw qfax::PageFailure(what + " cannot be read");
    case Step::InputFails:
      throw qfax::Failure(what + ": the input ends here");
    }
    return true;
  }
  bool skip() override {
    calls_.push_back("skip " + std::to_string(at_ + 1));
    if (at_ >= script_.size())
      return false;
    if (script_[at_] == Step::InputFails)
      throw qfax::PageFailure("in: page " + std::to_string(at_ + 1) + " and any after it are lost");
    ++at_;
    return true;
  }

private:
  std::vector<Step> script_;
  std::vector<std::string> &calls_;
  std::vector<uint8_t> clean_, damaged_, bits_;
  // Index of the next step, counted from 0; the logged page numbers are one higher.
  size_t at_ = 0;
};

// Takes pages as the converter does and logs what it gets.  With `deferred`
// the checks are deferred and each page's line waits for its verdict,
// collected in order as they come in.
std::vector<std::string> Drive(qfax::PageSource &source, const std::function<bool(int64_t)> &wanted,
                               int64_t last, qfax::CheckedPages *deferred = nullptr) {
  if (deferred) {
    EXPECT_TRUE(deferred->deferChecks());
  }
  std::vector<std::string> log;
  struct Untold {
    std::string line;
    qfax::Report report;
    bool verdictDue = false;
  };
  std::deque<Untold> untold;
  const auto said = [&](const std::string &line) { untold.push_back({line, {}, false}); };
  const auto tell = [&](bool wait) {
    while (!untold.empty()) {
      Untold &u = untold.front();
      if (u.verdictDue) {
        try {
          if (!deferred->verdict(u.report, wait))
            return;
        } catch (const qfax::PageFailure &f) {
          u.line = u.line.substr(0, u.line.find(':')) + ": page failed: " + f.what();
          u.report = {};
        }
      }
      for (const std::string &note : u.report.notes)
        u.line += "; note " + note;
      for (const std::string &w : u.report.warnings)
        u.line += "; warning " + w;
      log.push_back(u.line);
      untold.pop_front();
    }
  };
  for (int64_t index = 1; last == 0 || index <= last; ++index) {
    tell(false);
    const std::string n = std::to_string(index);
    if (!wanted(index)) {
      try {
        if (!source.skip()) {
          said(n + ": end at skip");
          break;
        }
      } catch (const qfax::Failure &f) {
        said(n + ": skip failed: " + f.what());
        break;
      }
      said(n + ": skipped");
      continue;
    }
    qfax::Page page;
    qfax::Report report;
    try {
      if (!source.next(page, report)) {
        said(n + ": end");
        break;
      }
    } catch (const qfax::PageFailure &f) {
      said(n + ": page failed: " + f.what());
      continue;
    } catch (const qfax::Failure &f) {
      said(n + ": input failed: " + f.what());
      break;
    }
    untold.push_back({n + ": " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                          ", " + std::to_string(page.bits.size()) + " bits bytes, " +
                          std::to_string(page.coded.size()) + " coded bytes",
                      std::move(report), deferred != nullptr});
  }
  tell(true);
  if (deferred) {
    qfax::Report none;
    EXPECT_FALSE(deferred->verdict(none, true)) << "a verdict of no page";
  }
  return log;
}

} // namespace

TEST(QfaxChecked, ReadingAheadOnThreadsGivesWhatOnePageAtATimeGives) {
  using S = Step;
  std::vector<Step> long_script;
  for (int i = 0; i < 90; ++i)
    long_script.push_back(i % 7 == 3    ? S::Damaged
                          : i % 11 == 5 ? S::PageFails
                          : i % 29 == 9 ? S::CheckFails
                                        : S::Clean);
  struct Case {
    const char *name;
    std::vector<Step> script;
    std::function<bool(int64_t)> wanted;
    int64_t last;
  };
  const auto all = [](int64_t) { return true; };
  const Case cases[] = {
      {"every kind of page",
       {S::Clean, S::Damaged, S::Bits, S::PageFails, S::CheckFails, S::Clean, S::Damaged},
       all,
       0},
      {"some pages passed over", long_script, [](int64_t p) { return p % 3 != 0; }, 0},
      {"a last page", long_script, all, 40},
      {"the input fails on a page read", {S::Clean, S::Damaged, S::InputFails, S::Clean}, all, 0},
      {"the input fails on a page passed over",
       {S::Clean, S::Damaged, S::InputFails, S::Clean},
       [](int64_t p) { return p != 3; },
       0},
      {"many pages", long_script, all, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> oneCalls;
    auto one = qfax::CheckCodedPages(std::make_unique<ScriptedSource>(c.script, oneCalls), c.wanted,
                                     c.last, 0);
    const std::vector<std::string> expected = Drive(*one, c.wanted, c.last);
    // The checks found the damage, and only there.
    const size_t damaged = size_t(std::count(c.script.begin(), c.script.end(), S::Damaged));
    size_t warned = 0;
    for (const std::string &line : expected)
      warned += line.find("warning in: page") != std::string::npos &&
                line.find(": damaged coded data in row") != std::string::npos;
    EXPECT_GT(warned, 0u);
    EXPECT_LE(warned, damaged);
    for (unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      std::vector<std::string> calls;
      auto ahead = qfax::CheckCodedPages(std::make_unique<ScriptedSource>(c.script, calls),
                                         c.wanted, c.last, threads);
      EXPECT_EQ(Drive(*ahead, c.wanted, c.last), expected);
      ahead.reset();
      EXPECT_EQ(calls, oneCalls);
      // Pages handed out before their checks are done: the same lines once
      // the verdicts are in.
      calls.clear();
      auto deferred = qfax::CheckCodedPages(std::make_unique<ScriptedSource>(c.script, calls),
                                            c.wanted, c.last, threads);
      EXPECT_EQ(
          Drive(*deferred, c.wanted, c.last, dynamic_cast<qfax::CheckedPages *>(deferred.get())),
          expected);
      deferred.reset();
      EXPECT_EQ(calls, oneCalls);
    }
  }
}

TEST(QfaxChecked, ACallerThatStopsEarlyLeavesNoWorkBehind) {
  std::vector<std::string> calls;
  auto source = qfax::CheckCodedPages(
      std::make_unique<ScriptedSource>(std::vector<Step>(500, Step::Damaged), calls),
      [](int64_t) { return true; }, 0, 4);
  qfax::Page page;
  qfax::Report report;
  ASSERT_TRUE(source->next(page, report));
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].rfind("in: page 1: damaged coded data in row", 0), 0u)
      << report.warnings[0];
  EXPECT_FALSE(report.damagedRows.empty());
  // The pages read ahead stay unread by the caller, their checks queued or
  // running; the source closes without waiting for the rest of the file.
  source.reset();
  EXPECT_LT(calls.size(), 500u);
}

// The check decodes nothing into rows, yet it must find damage exactly where
// the full decode finds it: over whole, cut, zeroed and bit-flipped streams of
// each coding, its verdict is the full decode's.
TEST(QfaxChecked, TheCheckFindsDamageWhereTheFullDecodeFindsIt) {
  const qfax::Page page = ToPage(NoisePage(1731, 120, 5));
  for (const int32_t format : {int32_t(QFX_FORMAT_G4), int32_t(QFX_FORMAT_G3_2D),
                               int32_t(QFX_FORMAT_G3_1D), int32_t(QFX_FORMAT_G3_ALIGNED)}) {
    SCOPED_TRACE(qfax::FormatName(format));
    const std::vector<uint8_t> whole = qfax::EncodeStream(page, format, false, "page");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {{"whole", whole}};
    for (const size_t keep : {size_t(0), size_t(1), whole.size() / 3, whole.size() - 1})
      streams.push_back({"cut to " + std::to_string(keep),
                         std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(keep))});
    for (const size_t at : {size_t(5), whole.size() / 2, whole.size() - 8}) {
      std::vector<uint8_t> zeroed = whole;
      std::fill(zeroed.begin() + ptrdiff_t(at), zeroed.begin() + ptrdiff_t(at + 6), 0);
      streams.push_back({"zeroed at " + std::to_string(at), zeroed});
    }
    for (size_t bit = 3; bit < whole.size() * 8; bit += whole.size() * 8 / 9) {
      std::vector<uint8_t> flipped = whole;
      flipped[bit / 8] ^= uint8_t(1 << (bit % 8));
      streams.push_back({"bit " + std::to_string(bit) + " flipped", flipped});
    }
    int damaged = 0;
    for (const auto &[name, data] : streams) {
      SCOPED_TRACE(name);
      qfax::Page decoded = qfax::MakePage(page.width, page.height, "page");
      qfax::Report report;
      qfax::DecodeStream(data.data(), data.size(), format, false, decoded, 0, page.height, "page",
                         report);
      const bool whole = qfax::StreamIsWhole(data.data(), data.size(), format, false, page.width,
                                             page.height, "page");
      EXPECT_EQ(whole, report.warnings.empty());
      damaged += !whole;
    }
    EXPECT_TRUE(qfax::StreamIsWhole(whole.data(), whole.size(), format, false, page.width,
                                    page.height, "page"));
    // Most of the changed streams are damaged (a flipped bit may still
    // decode as a sound, different page).
    EXPECT_GE(damaged, 7);
  }
}

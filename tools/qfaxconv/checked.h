// The codec's check of pages that a source passes on as coded rows
// (Page::coded without bits): the rows are decoded and dropped, so that
// damage in them shows as in any other page, while the stream goes on as it
// is.  The checks can run on a few worker threads while the caller reads and
// writes further pages.
#pragma once

#include "containers.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qfax {

// Checks one page on the calling thread: damage becomes a warning in the
// report; a check that cannot run is a PageFailure.  Pages with bits, or
// without coded rows, are left alone.
void CheckCoded(const Page &page, Report &report);

// A source that gives the pages of `inner` with their coded rows checked.
// With threads > 0 a reader thread reads ahead of the caller, a bounded
// number of pages and bytes, and that many worker threads check the pages
// (the caller meanwhile writes the pages it has); each page
// still comes out in order with its own report, so the output and the
// messages are those of reading one page at a time.  To read ahead it makes
// the calls the caller will make: page n (counted from 1) is taken with
// next() when wanted(n), else passed over with skip(), and no page after
// `last` is asked for (0: no limit).  threads == 0 checks each page as it is
// read.
std::unique_ptr<PageSource> CheckCodedPages(std::unique_ptr<PageSource> inner,
                                            std::function<bool(int64_t)> wanted, int64_t last,
                                            unsigned threads);

// What CheckCodedPages gives, for a caller that writes each page before its
// check is done (a sink whose output does not depend on the damage found).
class CheckedPages : public PageSource {
public:
  // From here on next() gives each page as soon as it is read, its report
  // holding what the read said; its check's verdict comes from verdict().
  // False (nothing changes) without worker threads.
  virtual bool deferChecks() = 0;
  // The verdict of the oldest page next() gave whose verdict has not been
  // taken, in its report: damage as warnings and damaged rows; a check that
  // could not run throws PageFailure.  Every page next() gave has one, in
  // the order they came.  False when there is none, or it is not ready and
  // `wait` is false; with `wait`, the caller checks pages itself meanwhile.
  virtual bool verdict(Report &report, bool wait) = 0;
};

// How many worker threads CheckCodedPages gets for one conversion on this machine.
unsigned CheckThreads();

} // namespace qfax

#include "checked.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace qfax {

namespace {

// Read-ahead bounds: pages per worker, and the bytes the pages read ahead may
// hold (at least one page is always read).
constexpr size_t kPagesPerThread = 16;
constexpr size_t kMaxAheadBytes = size_t(64) << 20;
// With deferred checks the pages handed out keep their bytes here until
// their checks are done: the window is wider, so that the caller can write
// them all while the workers check them.
constexpr size_t kDeferredPages = 1024;
constexpr size_t kMaxDeferredBytes = size_t(32) << 20;
// More workers than this gain nothing on fax pages: the caller's own reading
// and writing take longer than the checks by then.
constexpr unsigned kMaxThreads = 8;

bool NeedsCheck(const Page &page) { return !page.coded.empty() && page.bits.empty(); }

// The damage a check finds, as warnings and damaged rows in `found`.
void FindDamage(const Page &page, Report &found) {
  if (!StreamIsWhole(page.coded.data(), page.coded.size(), page.inputFormat, false, page.width,
                     page.height, page.codedWhat))
    ReportDamage(found, page.codedWhat,
                 LocateDamage(page.coded.data(), page.coded.size(), page.inputFormat, false,
                              page.width, page.height, page.codedWhat),
                 0);
}

// A check's verdict into the caller's report: a check that could not run
// is a PageFailure.
void Deliver(std::exception_ptr failure, Report &found, Report &report) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const PageFailure &) {
      throw;
    } catch (const Failure &f) {
      throw PageFailure(f.what());
    }
  }
  for (std::string &w : found.warnings)
    report.warn(std::move(w));
  report.damagedRows.insert(report.damagedRows.end(), found.damagedRows.begin(),
                            found.damagedRows.end());
}

// One call to the inner source made ahead of the caller, with what it gave.
struct Ahead {
  bool skipped = false; // skip() rather than next()
  bool more = false;    // what the call returned
  std::exception_ptr failure;
  Page page;
  Report report;
  size_t bytes = 0;
  // The check: queued or running while pending (all below guarded by the
  // lock).  handedOut: the caller has a copy of the page, whose verdict
  // comes later.
  bool pending = false;
  bool handedOut = false;
  Report found;
  std::exception_ptr checkFailure;
};

class CheckingSource : public CheckedPages {
public:
  CheckingSource(std::unique_ptr<PageSource> inner, std::function<bool(int64_t)> wanted,
                 int64_t last, unsigned threads)
      : inner_(std::move(inner)), wanted_(std::move(wanted)), last_(last),
        count_(inner_->pageCount()),
        window_(std::max<size_t>(1, size_t(threads) * kPagesPerThread)) {
    if (threads == 0)
      return;
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
      workers_.emplace_back([this] { work(); });
    reader_ = std::thread([this] { read(); });
  }

  ~CheckingSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    space_.notify_all();
    if (reader_.joinable())
      reader_.join();
    for (std::thread &t : workers_)
      t.join();
  }

  int64_t pageCount() const override { return count_; }

  bool deferChecks() override {
    if (workers_.empty())
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    defer_ = true;
    window_ = std::max(window_, kDeferredPages);
    maxBytes_ = kMaxDeferredBytes;
    if (readerWaits_)
      space_.notify_one();
    return true;
  }

  bool next(Page &page, Report &report) override {
    std::unique_ptr<Ahead> a = take();
    if (!a) {
      // Without threads, or past what was read ahead: straight through.
      if (!inner_->next(page, report))
        return false;
      if (!defer_) {
        CheckCoded(page, report);
        return true;
      }
      auto v = std::make_unique<Ahead>();
      try {
        CheckCoded(page, v->found);
      } catch (const PageFailure &) {
        v->checkFailure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      verdicts_.push_back(std::move(v));
      return true;
    }
    for (std::string &n : a->report.notes)
      report.note(std::move(n));
    for (std::string &w : a->report.warnings)
      report.warn(std::move(w));
    report.damagedRows.insert(report.damagedRows.end(), a->report.damagedRows.begin(),
                              a->report.damagedRows.end());
    std::unique_lock<std::mutex> lock(mutex_);
    // A page whose check is still running is handed out as a copy (the
    // worker reads it); it stays held until the check is done.
    const bool handOut = defer_ && !a->skipped && !a->failure && a->more && a->pending;
    if (handOut) {
      page = a->page;
      a->handedOut = true;
    } else {
      release(*a);
    }
    lock.unlock();
    if (a->skipped)
      throw Failure("internal: pages were read ahead in another order than they are asked for");
    if (a->failure)
      std::rethrow_exception(a->failure);
    if (!a->more)
      return false;
    if (!defer_) {
      Deliver(a->checkFailure, a->found, report);
      page = std::move(a->page);
      return true;
    }
    if (!handOut)
      page = std::move(a->page);
    lock.lock();
    verdicts_.push_back(std::move(a));
    return true;
  }

  bool verdict(Report &report, bool wait) override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!verdicts_.empty() && verdicts_.front()->pending) {
      if (!wait)
        return false;
      if (!jobs_.empty()) {
        check(lock);
        continue;
      }
      callerWaits_ = true;
      ready_.wait(lock, [&] { return !verdicts_.front()->pending || !jobs_.empty(); });
      callerWaits_ = false;
    }
    if (verdicts_.empty())
      return false;
    std::unique_ptr<Ahead> a = std::move(verdicts_.front());
    verdicts_.pop_front();
    lock.unlock();
    Deliver(a->checkFailure, a->found, report);
    return true;
  }

  bool skip() override {
    std::unique_ptr<Ahead> a = take();
    if (!a)
      return inner_->skip();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release(*a);
    }
    if (!a->skipped)
      throw Failure("internal: pages were read ahead in another order than they are asked for");
    if (a->failure)
      std::rethrow_exception(a->failure);
    return a->more;
  }

private:
  // The reader thread: makes the caller's calls ahead of it, as far as the
  // window allows, and queues the pages that need a check.
  void read() {
    int64_t called = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && (last_ == 0 || called < last_)) {
      if (heldPages_ > 0 && (heldPages_ >= window_ || heldBytes_ >= maxBytes_)) {
        readerWaits_ = true;
        space_.wait(lock, [&] {
          return stop_ || heldPages_ == 0 || (heldPages_ < window_ && heldBytes_ < maxBytes_);
        });
        readerWaits_ = false;
        continue;
      }
      lock.unlock();
      auto a = std::make_unique<Ahead>();
      a->skipped = !wanted_(++called);
      bool ended = false;
      try {
        a->more = a->skipped ? inner_->skip() : inner_->next(a->page, a->report);
      } catch (const PageFailure &) {
        // The source goes on after a page that cannot be read, but the
        // caller does not go on after a skip that fails.
        a->failure = std::current_exception();
        ended = a->skipped;
      } catch (...) {
        a->failure = std::current_exception();
        ended = true;
      }
      if (!a->failure && !a->more)
        ended = true;
      a->bytes = a->page.bits.size() + a->page.coded.size();
      const bool toCheck = !a->failure && a->more && NeedsCheck(a->page);
      lock.lock();
      Ahead *queued = a.get();
      a->pending = toCheck;
      ++heldPages_;
      heldBytes_ += a->bytes;
      ahead_.push_back(std::move(a));
      if (toCheck) {
        jobs_.push_back(queued);
        // A busy worker takes the job when it is done: only an idle one
        // needs waking (a system call each).
        if (idle_ > 0)
          queued_.notify_one();
      }
      // A caller that waits takes the page, or checks it itself.
      if (callerWaits_)
        ready_.notify_one();
      if (ended)
        break;
    }
    // From here on the caller's thread may use the inner source itself.
    readerDone_ = true;
    if (callerWaits_)
      ready_.notify_one();
  }

  // The oldest call made ahead (its check done unless checks are deferred);
  // null when there is none to come (no threads, or the reader has
  // stopped).  The call's page stays held until release().
  std::unique_ptr<Ahead> take() {
    if (workers_.empty())
      return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] {
      return ahead_.empty() ? readerDone_ : defer_ || !ahead_.front()->pending;
    };
    while (!ready()) {
      // Rather than wait, the caller checks a page itself.
      if (!jobs_.empty()) {
        check(lock);
        continue;
      }
      callerWaits_ = true;
      ready_.wait(lock, [&] { return ready() || !jobs_.empty(); });
      callerWaits_ = false;
    }
    if (ahead_.empty())
      return nullptr;
    std::unique_ptr<Ahead> a = std::move(ahead_.front());
    ahead_.pop_front();
    return a;
  }

  // A page read ahead no longer held here (under the lock).
  void release(Ahead &a) {
    --heldPages_;
    heldBytes_ -= a.bytes;
    a.bytes = 0;
    if (readerWaits_)
      space_.notify_one();
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (!stop_ && jobs_.empty()) {
        ++idle_;
        queued_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        --idle_;
      }
      if (stop_)
        return;
      check(lock);
    }
  }

  // Runs the oldest queued check, without the lock while it runs.
  void check(std::unique_lock<std::mutex> &lock) {
    Ahead *a = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    Report found;
    std::exception_ptr failure;
    try {
      FindDamage(a->page, found);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    a->found = std::move(found);
    a->checkFailure = failure;
    a->pending = false;
    if (a->handedOut) {
      // The caller has its copy: the bytes can go.
      a->page = Page{};
      release(*a);
    }
    if (callerWaits_ && ((!ahead_.empty() && ahead_.front().get() == a) ||
                         (!verdicts_.empty() && verdicts_.front().get() == a)))
      ready_.notify_one();
  }

  // The inner source is used by the reader thread while there is one, by the
  // caller's thread otherwise (and once the reader is done).
  std::unique_ptr<PageSource> inner_;
  std::function<bool(int64_t)> wanted_;
  int64_t last_;
  int64_t count_;
  bool defer_ = false; // set and read by the caller's thread (and set under the lock)

  // All below guarded by the lock.
  size_t window_;
  size_t maxBytes_ = kMaxAheadBytes;
  std::mutex mutex_;
  std::condition_variable queued_, ready_, space_;
  std::deque<std::unique_ptr<Ahead>> ahead_;    // calls made ahead, oldest first
  std::deque<std::unique_ptr<Ahead>> verdicts_; // pages handed out, verdicts not taken
  size_t heldPages_ = 0, heldBytes_ = 0;        // pages read ahead whose bytes are here
  std::deque<Ahead *> jobs_;
  unsigned idle_ = 0;        // workers waiting for a job
  bool callerWaits_ = false; // the caller waits for the oldest page or verdict
  bool readerWaits_ = false; // the reader waits for room in the window
  bool readerDone_ = false;
  bool stop_ = false;
  std::thread reader_;
  std::vector<std::thread> workers_;
};

} // namespace

void CheckCoded(const Page &page, Report &report) {
  if (!NeedsCheck(page))
    return;
  Report found;
  std::exception_ptr failure;
  try {
    FindDamage(page, found);
  } catch (const Failure &) {
    failure = std::current_exception();
  }
  Deliver(failure, found, report);
}

std::unique_ptr<PageSource> CheckCodedPages(std::unique_ptr<PageSource> inner,
                                            std::function<bool(int64_t)> wanted, int64_t last,
                                            unsigned threads) {
  return std::make_unique<CheckingSource>(std::move(inner), std::move(wanted), last, threads);
}

unsigned CheckThreads() {
  // The processors this process may run on (taskset, a container's share),
  // not all the machine has.
  cpu_set_t set;
  const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                             ? unsigned(CPU_COUNT(&set))
                             : std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores - 1, kMaxThreads);
}

} // namespace qfax

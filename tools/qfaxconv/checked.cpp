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
// More workers than this gain nothing on fax pages: the caller's own reading
// and writing take longer than the checks by then.
constexpr unsigned kMaxThreads = 8;

bool NeedsCheck(const Page &page) { return !page.coded.empty() && page.bits.empty(); }

// The check's verdict as CheckCoded gives it.
void Apply(const Page &page, bool whole, std::exception_ptr failure, Report &report) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const PageFailure &) {
      throw;
    } catch (const Failure &f) {
      throw PageFailure(f.what());
    }
  }
  if (!whole)
    ReportDamage(report, page.codedWhat,
                 LocateDamage(page.coded.data(), page.coded.size(), page.inputFormat, false,
                              page.width, page.height, page.codedWhat),
                 0);
}

bool Check(const Page &page) {
  return StreamIsWhole(page.coded.data(), page.coded.size(), page.inputFormat, false, page.width,
                       page.height, page.codedWhat);
}

// One call to the inner source made ahead of the caller, with what it gave.
struct Ahead {
  bool skipped = false; // skip() rather than next()
  bool more = false;    // what the call returned
  std::exception_ptr failure;
  Page page;
  Report report;
  size_t bytes = 0;
  // The check: queued or running while pending (guarded by the lock).
  bool pending = false;
  bool whole = true;
  std::exception_ptr checkFailure;
};

class CheckingSource : public PageSource {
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

  bool next(Page &page, Report &report) override {
    std::unique_ptr<Ahead> a = take();
    if (!a) {
      // Without threads, or past what was read ahead: straight through.
      if (!inner_->next(page, report))
        return false;
      CheckCoded(page, report);
      return true;
    }
    if (a->skipped)
      throw Failure("internal: pages were read ahead in another order than they are asked for");
    for (std::string &n : a->report.notes)
      report.note(std::move(n));
    for (std::string &w : a->report.warnings)
      report.warn(std::move(w));
    report.damagedRows.insert(report.damagedRows.end(), a->report.damagedRows.begin(),
                              a->report.damagedRows.end());
    if (a->failure)
      std::rethrow_exception(a->failure);
    if (!a->more)
      return false;
    Apply(a->page, a->whole, a->checkFailure, report);
    page = std::move(a->page);
    return true;
  }

  bool skip() override {
    std::unique_ptr<Ahead> a = take();
    if (!a)
      return inner_->skip();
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
      if (!ahead_.empty() && (ahead_.size() >= window_ || aheadBytes_ >= kMaxAheadBytes)) {
        readerWaits_ = true;
        space_.wait(lock, [&] {
          return stop_ || ahead_.empty() ||
                 (ahead_.size() < window_ && aheadBytes_ < kMaxAheadBytes);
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
      aheadBytes_ += a->bytes;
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

  // The oldest call made ahead, its check done; null when there is none to
  // come (no threads, or the reader has stopped).
  std::unique_ptr<Ahead> take() {
    if (workers_.empty())
      return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] { return ahead_.empty() ? readerDone_ : !ahead_.front()->pending; };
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
    aheadBytes_ -= a->bytes;
    if (readerWaits_)
      space_.notify_one();
    return a;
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
    bool whole = true;
    std::exception_ptr failure;
    try {
      whole = Check(a->page);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    a->whole = whole;
    a->checkFailure = failure;
    a->pending = false;
    if (callerWaits_ && !ahead_.empty() && ahead_.front().get() == a)
      ready_.notify_one();
  }

  // The inner source is used by the reader thread while there is one, by the
  // caller's thread otherwise (and once the reader is done).
  std::unique_ptr<PageSource> inner_;
  std::function<bool(int64_t)> wanted_;
  int64_t last_;
  int64_t count_;
  size_t window_;

  // All below guarded by the lock.
  std::mutex mutex_;
  std::condition_variable queued_, ready_, space_;
  std::deque<std::unique_ptr<Ahead>> ahead_; // calls made ahead, oldest first
  size_t aheadBytes_ = 0;
  std::deque<Ahead *> jobs_;
  unsigned idle_ = 0;        // workers waiting for a job
  bool callerWaits_ = false; // the caller waits for the oldest page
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
  bool whole = true;
  std::exception_ptr failure;
  try {
    whole = Check(page);
  } catch (const Failure &) {
    failure = std::current_exception();
  }
  Apply(page, whole, failure, report);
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

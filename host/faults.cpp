// Fault injection for tests: a failing allocation, a short write, reads that
// run dry.  Each countdown fires once and then switches itself off.
#include "kernel.h"

#include <qffaxu/qkrnu_debug.h>

#include <atomic>
#include <mutex>

namespace qkrnu {
namespace {

struct Faults {
  std::mutex lock;
  // Whether any countdown or budget is set: with none, a call need not take
  // the lock.  Written under the lock.
  std::atomic<bool> armed{false};
  int64_t allocCountdown = 0; // 0 = off
  int64_t writeCountdown = 0; // 0 = off
  int64_t readBudget = -1;    // -1 = off
};

Faults &State() {
  static Faults faults;
  return faults;
}

void Rearm(Faults &f) {
  f.armed.store(f.allocCountdown > 0 || f.writeCountdown > 0 || f.readBudget >= 0,
                std::memory_order_release);
}

bool Tick(Faults &f, int64_t &countdown) {
  if (countdown <= 0)
    return false;
  const bool fire = --countdown == 0;
  if (fire)
    Rearm(f);
  return fire;
}

} // namespace

bool ConsumeAllocFault() {
  Faults &f = State();
  if (!f.armed.load(std::memory_order_acquire))
    return false;
  std::lock_guard guard(f.lock);
  return Tick(f, f.allocCountdown);
}

bool ConsumeWriteFault() {
  Faults &f = State();
  if (!f.armed.load(std::memory_order_acquire))
    return false;
  std::lock_guard guard(f.lock);
  return Tick(f, f.writeCountdown);
}

uint32_t ChargeRead(uint32_t n) {
  Faults &f = State();
  if (!f.armed.load(std::memory_order_acquire))
    return n;
  std::lock_guard guard(f.lock);
  if (f.readBudget < 0)
    return n;
  if (int64_t(n) > f.readBudget)
    n = uint32_t(f.readBudget);
  f.readBudget -= n;
  return n;
}

void RefundRead(uint32_t n) {
  Faults &f = State();
  if (!f.armed.load(std::memory_order_acquire))
    return;
  std::lock_guard guard(f.lock);
  if (f.readBudget >= 0)
    f.readBudget += n;
}

} // namespace qkrnu

extern "C" {

void QkrnuFailAllocAt(int64_t n) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.allocCountdown = n > 0 ? n : 0;
  qkrnu::Rearm(f);
}

void QkrnuShortWriteAt(int64_t n) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.writeCountdown = n > 0 ? n : 0;
  qkrnu::Rearm(f);
}

void QkrnuEndReadsAfter(int64_t bytes) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.readBudget = bytes >= 0 ? bytes : -1;
  qkrnu::Rearm(f);
}

void QkrnuResetFaults(void) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.allocCountdown = 0;
  f.writeCountdown = 0;
  f.readBudget = -1;
  qkrnu::Rearm(f);
}

} // extern "C"

// Fault injection for tests: a failing allocation, a short write, reads that
// run dry.  Each countdown fires once and then switches itself off.
#include "kernel.h"

#include <qffaxu/qkrnu_debug.h>

#include <mutex>

namespace qkrnu {
namespace {

struct Faults {
  std::mutex lock;
  int64_t allocCountdown = 0; // 0 = off
  int64_t writeCountdown = 0; // 0 = off
  int64_t readBudget = -1;    // -1 = off
};

Faults &State() {
  static Faults faults;
  return faults;
}

bool Tick(int64_t &countdown) {
  if (countdown <= 0)
    return false;
  return --countdown == 0;
}

} // namespace

bool ConsumeAllocFault() {
  Faults &f = State();
  std::lock_guard guard(f.lock);
  return Tick(f.allocCountdown);
}

bool ConsumeWriteFault() {
  Faults &f = State();
  std::lock_guard guard(f.lock);
  return Tick(f.writeCountdown);
}

uint32_t ChargeRead(uint32_t n) {
  Faults &f = State();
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
}

void QkrnuShortWriteAt(int64_t n) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.writeCountdown = n > 0 ? n : 0;
}

void QkrnuEndReadsAfter(int64_t bytes) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.readBudget = bytes >= 0 ? bytes : -1;
}

void QkrnuResetFaults(void) {
  auto &f = qkrnu::State();
  std::lock_guard guard(f.lock);
  f.allocCountdown = 0;
  f.writeCountdown = 0;
  f.readBudget = -1;
}

} // extern "C"

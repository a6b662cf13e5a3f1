// Leak and fault helpers for tests that run code through the Qkrnu kernel.
//
//   QFX_EXPECT_NO_LEAKS(stmt);   // stmt must release every block it allocates
//   class MyTest : public frame::LeakCheckedTest {};  // same check around each test
//   frame::FaultReset reset;     // switches injected faults off when it goes out of scope
#pragma once

#include <qffaxu/qkrnu_debug.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace frame {

// "path:line size" for every live block, one per line.
std::string LiveReport();

class FaultReset {
public:
  FaultReset() { QkrnuResetFaults(); }
  ~FaultReset() { QkrnuResetFaults(); }
  FaultReset(const FaultReset &) = delete;
  FaultReset &operator=(const FaultReset &) = delete;
};

// A fixture that fails the test when it ends with more live blocks than it
// started with; faults are reset before and after.
class LeakCheckedTest : public ::testing::Test {
protected:
  void SetUp() override {
    QkrnuResetFaults();
    blocksBefore_ = QkrnuLiveBlocks();
  }
  void TearDown() override {
    QkrnuResetFaults();
    EXPECT_EQ(QkrnuLiveBlocks(), blocksBefore_) << "blocks still live:\n" << LiveReport();
  }

private:
  size_t blocksBefore_ = 0;
};

} // namespace frame

#define QFX_EXPECT_NO_LEAKS(stmt)                                                                  \
  do {                                                                                             \
    const size_t qfx_blocks_before_ = QkrnuLiveBlocks();                                           \
    stmt;                                                                                          \
    EXPECT_EQ(QkrnuLiveBlocks(), qfx_blocks_before_) << "after " #stmt ", blocks still live:\n"    \
                                                     << ::frame::LiveReport();                     \
  } while (0)

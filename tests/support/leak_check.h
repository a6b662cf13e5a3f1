// Leak and fault helpers for tests that run code through the Qkrnu kernel.
//
//   QFX_EXPECT_NO_LEAKS(stmt);   // stmt must release every block it allocates, and free no other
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
// started with, or when it freed a block that was not live (a double free);
// faults are reset before and after.
class LeakCheckedTest : public ::testing::Test {
protected:
  void SetUp() override {
    QkrnuResetFaults();
    blocksBefore_ = QkrnuLiveBlocks();
    unknownFreesBefore_ = QkrnuUnknownFrees();
  }
  void TearDown() override {
    QkrnuResetFaults();
    EXPECT_EQ(QkrnuLiveBlocks(), blocksBefore_) << "blocks still live:\n" << LiveReport();
    EXPECT_EQ(QkrnuUnknownFrees(), unknownFreesBefore_)
        << "HostFree of a block that was not live (see the kernel's message)";
  }

private:
  size_t blocksBefore_ = 0;
  size_t unknownFreesBefore_ = 0;
};

} // namespace frame

#define QFX_EXPECT_NO_LEAKS(stmt)                                                                  \
  do {                                                                                             \
    const size_t qfx_blocks_before_ = QkrnuLiveBlocks();                                           \
    const size_t qfx_unknown_frees_before_ = QkrnuUnknownFrees();                                  \
    stmt;                                                                                          \
    EXPECT_EQ(QkrnuLiveBlocks(), qfx_blocks_before_) << "after " #stmt ", blocks still live:\n"    \
                                                     << ::frame::LiveReport();                     \
    EXPECT_EQ(QkrnuUnknownFrees(), qfx_unknown_frees_before_)                                      \
        << "after " #stmt ", HostFree of a block that was not live";                               \
  } while (0)

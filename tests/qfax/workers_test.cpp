// The batch's worker processes: every task runs once, on a few processes that
// each take the next task, and a worker that dies costs only its own task.
#include "../../tools/qfaxconv/workers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome {
  std::vector<int> seen; // how often done() saw each task
  std::vector<qfax::TaskResult> results;
  std::set<std::string> processes; // the processes the tasks ran in
};

Outcome RunAll(size_t count, size_t workers, size_t crashing) {
  Outcome out;
  out.seen.assign(count, 0);
  out.results.resize(count);
  qfax::RunTasks(
      count, workers,
      [&](size_t i) {
        if (i == crashing)
          ::raise(SIGKILL);
        qfax::TaskResult r;
        r.status = int(i % 4);
        r.pages = int64_t(i) * 10;
        // Long enough to need several reads, and different per task.
        r.messages = std::to_string(::getpid()) + " " + std::string(70000 + i, char('a' + i % 26));
        return r;
      },
      [](size_t i) {
        qfax::TaskResult r;
        r.status = 99;
        r.messages = "crashed " + std::to_string(i);
        return r;
      },
      [&](size_t i, qfax::TaskResult r) {
        ++out.seen.at(i);
        if (r.status != 99)
          out.processes.insert(r.messages.substr(0, r.messages.find(' ')));
        out.results[i] = std::move(r);
      });
  return out;
}

TEST(QfaxWorkers, EveryTaskRunsOnceOnAFewReusedProcesses) {
  constexpr size_t kNone = size_t(-1);
  const Outcome o = RunAll(40, 3, kNone);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(o.seen[i], 1) << i;
    EXPECT_EQ(o.results[i].status, int(i % 4)) << i;
    EXPECT_EQ(o.results[i].pages, int64_t(i) * 10) << i;
    EXPECT_EQ(o.results[i].messages.size(), o.results[i].messages.find(' ') + 1 + 70000 + i);
  }
  EXPECT_LE(o.processes.size(), 3u) << "a process per worker, not per task";
  EXPECT_EQ(o.processes.count(std::to_string(::getpid())), 0u) << "the tasks ran in workers";
}

TEST(QfaxWorkers, AWorkerThatDiesCostsOnlyItsTask) {
  const Outcome o = RunAll(12, 4, 5);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(o.seen[i], 1) << i;
    if (i == 5)
      EXPECT_EQ(o.results[i].messages, "crashed 5");
    else
      EXPECT_EQ(o.results[i].status, int(i % 4)) << i;
  }
  // The dead worker's place was taken: at most one process more than workers.
  EXPECT_LE(o.processes.size(), 5u);
}

TEST(QfaxWorkers, OneWorkerRunsTheTasksHere) {
  const Outcome o = RunAll(5, 1, size_t(-1));
  ASSERT_EQ(o.processes.size(), 1u);
  EXPECT_EQ(*o.processes.begin(), std::to_string(::getpid()));
}

} // namespace

// Runs the conversions of a batch on a few worker processes, each taking the
// next input as soon as it is done with one, so that a batch of small files
// pays for a process per worker, not per file.  A worker that dies (a crash,
// a signal) costs only the input it was on: it is reported as failed and
// another worker takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qfax {

// What one task gave: its exit status, its messages as qfax prints them, and
// the pages it wrote.
struct TaskResult {
  int status = 0;
  int64_t pages = 0;
  std::string messages;
};

// Runs task(0) .. task(count - 1) on `workers` processes forked from this one
// (which must hold no threads), and calls done(i, result) in this process as
// each ends, in the order they end.  `crashed(i)` gives the result of a task
// whose worker died.  With one worker, or when no process can be forked, the
// tasks run here, one after another.
void RunTasks(size_t count, size_t workers, const std::function<TaskResult(size_t)> &task,
              const std::function<TaskResult(size_t)> &crashed,
              const std::function<void(size_t, TaskResult)> &done);

} // namespace qfax

#include "workers.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qfax {

namespace {

// What a worker sends back after each task, followed by the messages.
struct ResultHeader {
  uint64_t task;
  int64_t pages;
  int32_t status;
  uint32_t length;
};

bool WriteAll(int fd, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    // A closed other side is an error here, not a signal.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// False at the end of the data (the other side closed) or on an error.
bool ReadAll(int fd, void *data, size_t size) {
  auto *p = static_cast<uint8_t *>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// A worker's loop: task numbers in, results out, until the batch closes its
// end of the socket.
[[noreturn]] void Serve(int fd, const std::function<TaskResult(size_t)> &task) {
  uint64_t i = 0;
  while (ReadAll(fd, &i, sizeof i)) {
    const TaskResult r = task(size_t(i));
    const ResultHeader h{i, r.pages, r.status, uint32_t(r.messages.size())};
    if (!WriteAll(fd, &h, sizeof h) || !WriteAll(fd, r.messages.data(), r.messages.size()))
      break;
  }
  ::_exit(0);
}

struct Worker {
  pid_t pid = -1;
  int fd = -1; // task numbers go out here, results come back
  bool busy = false;
  size_t task = 0;
};

// Forks a worker; false when the system will not.
bool Start(Worker &w, const std::function<TaskResult(size_t)> &task,
           const std::vector<Worker> &others) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return false;
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The other workers' sockets are not this worker's: holding them open
    // would keep those workers from seeing the batch close them.
    for (const Worker &o : others)
      if (o.pid > 0)
        ::close(o.fd);
    ::close(ends[0]);
    Serve(ends[1], task);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return false;
  }
  w = Worker{pid, ends[0], false, 0};
  return true;
}

void Stop(Worker &w) {
  ::close(w.fd);
  int raw = 0;
  while (::waitpid(w.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  w = Worker{};
}

} // namespace

void RunTasks(size_t count, size_t workers, const std::function<TaskResult(size_t)> &task,
              const std::function<TaskResult(size_t)> &crashed,
              const std::function<void(size_t, TaskResult)> &done) {
  size_t next = 0;
  std::vector<Worker> pool;
  if (workers > 1 && count > 1) {
    pool.resize(std::min(workers, count));
    for (Worker &w : pool)
      if (!Start(w, task, pool))
        break;
  }
  auto running = [&] {
    size_t n = 0;
    for (const Worker &w : pool)
      n += w.pid > 0;
    return n;
  };
  if (running() == 0) {
    for (; next < count; ++next)
      done(next, task(next));
    return;
  }
  size_t finished = 0;
  while (finished < count) {
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (size_t k = 0; k < pool.size(); ++k) {
      Worker &w = pool[k];
      if (w.pid <= 0 && next < count)
        Start(w, task, pool);
      if (w.pid <= 0)
        continue;
      if (!w.busy && next < count) {
        const uint64_t i = next;
        if (WriteAll(w.fd, &i, sizeof i)) {
          w.busy = true;
          w.task = next++;
        }
      }
      if (w.busy) {
        fds.push_back({w.fd, POLLIN, 0});
        owners.push_back(k);
      } else {
        Stop(w); // nothing left for it
      }
    }
    if (fds.empty()) {
      // No worker could be started: the rest run here.
      for (; next < count; ++next, ++finished)
        done(next, task(next));
      break;
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (size_t f = 0; f < fds.size(); ++f) {
      if (fds[f].revents == 0)
        continue;
      Worker &w = pool[owners[f]];
      ResultHeader h{};
      TaskResult r;
      bool ok = ReadAll(w.fd, &h, sizeof h) && h.task == w.task;
      if (ok) {
        r.status = h.status;
        r.pages = h.pages;
        r.messages.resize(h.length);
        ok = ReadAll(w.fd, r.messages.data(), h.length);
      }
      const size_t i = w.task;
      w.busy = false;
      if (!ok) {
        Stop(w); // it died inside the task; another worker takes its place
        r = crashed(i);
      }
      ++finished;
      done(i, std::move(r));
    }
  }
  for (Worker &w : pool)
    if (w.pid > 0)
      Stop(w);
}

} // namespace qfax

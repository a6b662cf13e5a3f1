// Several threads coding and decoding different pages at once through the
// exported entry points, with the one kernel of the process: every page comes
// back exactly, the kernel's block trace balances, and its fault countdowns
// fire exactly once however many threads race for them; handles stay true
// while other threads reuse their slots.
#include "support/leak_check.h"
#include "support/pages.h"

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace pages;

namespace {

// Drives the codec and the kernel from eight threads at once, with a spin on an atomic counter
// that lets the workers start together so their calls overlap. RoundTrip codes a page into a
// buffer and decodes it by two routes; the other tests work on blocks and memory files directly.
// Workers make no gtest assertions: they leave a string in their own slot or add to an atomic
// counter, and the main thread checks these after the joins. Kernel state is shared by the whole
// process, so blocks and files must be given back before a worker ends.
constexpr int kThreads = 8;

// The page's rows at the stride of the buffer entry points.
std::vector<uint8_t> BufferRows(const Page &page) {
  const uint32_t stride = BufferStride(page.width);
  // Zeros matter in the padding between page.Stride() and the wider stride, because RoundTrip
  // compares whole buffers, padding included.
  std::vector<uint8_t> rows(size_t(stride) * size_t(page.height), 0);
  for (int y = 0; y < page.height; ++y)
    std::memcpy(&rows[size_t(y) * stride], &page.bits[size_t(y) * size_t(page.Stride())],
                size_t(page.Stride()));
  return rows;
}

struct Painted {
  Page page;
  int64_t rows = 0;
};

int32_t PaintRows(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t first,
                  int32_t count, uintptr_t value) {
  // The value is the address of the Painted on RoundTrip's stack, so a callback paints only its
  // own thread's page.
  auto *p = reinterpret_cast<Painted *>(value);
  if (!pages::PaintRecords(p->page, records, first, count))
    return -500;
  // A band delivered twice would leave the same pixels but a larger count, which RoundTrip
  // compares with the height.
  p->rows += count;
  return QFX_OK;
}

struct Job {
  int32_t format;
  int width, height;
  PageKind kind;
  bool banded;
};

// Codes the page with fltSaveBuffer, decodes it with fltLoadBuffer and with
// Q_LoadRawFax over a memory file; "" when all agree with the page.
std::string RoundTrip(const Job &job, uint32_t seed) {
  const Page page = MakePage(job.width, job.height, job.kind, seed);
  const std::vector<uint8_t> rows = BufferRows(page);
  // Width, height and bits per pixel go to offsets 4, 8 and 14, as in a Windows BITMAPINFOHEADER;
  // the other fields stay zero.
  std::vector<uint8_t> header(40, 0);
  const int32_t w = job.width, h = job.height;
  const uint16_t bits = 1;
  std::memcpy(&header[4], &w, 4);
  std::memcpy(&header[8], &h, 4);
  std::memcpy(&header[14], &bits, 2);
  std::vector<uint8_t> coded(size_t(4) << 20);
  // Goes in as the capacity and comes back as the coded length, which both decoders then take as
  // their input size. The 4 MiB are ample: the largest page of the table, 1728 by 300, is 216 *
  // 300 = 64800 bytes uncoded.
  uint32_t size = uint32_t(coded.size());
  int32_t r =
      fltSaveBuffer(rows.data(), header.data(), coded.data(), &size, 0, 0, job.format, 0, 0);
  if (r != QFX_OK)
    return "fltSaveBuffer " + std::to_string(r);

  // Filled with 0xA5 so that padding the decoder fails to write shows up against the zeros in
  // rows.
  std::vector<uint8_t> back(rows.size(), 0xA5);
  r = fltLoadBuffer(coded.data(), size, back.data(), job.format, w, h, 0, 0, 0);
  if (r != QFX_OK)
    return "fltLoadBuffer " + std::to_string(r);
  if (back != rows)
    return "fltLoadBuffer gives other pixels";

  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, coded.data(), size) != QFX_OK)
    return "HostMemFileOpen";
  LoadRequest request{};
  request.loadFlags = job.banded ? QFX_LOAD_BANDED : 0;
  RawFaxParams params{};
  params.format = job.format;
  params.width = w;
  params.height = h;
  params.flags = QFX_RAW_ORIENT_1;
  Painted painted{BlankPage(w, h)};
  r = Q_LoadRawFax(&request, file, &params, 0, nullptr, PaintRows, 1,
                   reinterpret_cast<uintptr_t>(&painted));
  // Closed before the result is looked at, so a failed load leaves no file open. The data stay in
  // coded, which has to outlive mem.
  HostMemFileClose(mem, nullptr, nullptr);
  // The warning is checked as well because damaged data can load with QFX_OK and only a warning.
  if (r != QFX_OK || request.loadWarning != 0)
    return "Q_LoadRawFax " + std::to_string(r) + " warning " + std::to_string(request.loadWarning);
  if (painted.rows != h || FirstDifferentRow(page, painted.page) != -1)
    return "Q_LoadRawFax gives other pixels";
  return "";
}

class Threads : public frame::LeakCheckedTest {};

TEST_F(Threads, EightThreadsCodeAndDecodeDifferentPages) {
  // Indexed by thread. The table mixes formats, page kinds and banded loads, and the width 1215
  // leaves a partly used last byte (151 * 8 + 7 pixels).
  const Job jobs[kThreads] = {
      {QFX_FORMAT_G4, 1728, 300, PageKind::kDocument, false},
      {QFX_FORMAT_G3_1D, 1728, 200, PageKind::kDocument, true},
      {QFX_FORMAT_G3_2D, 2432, 150, PageKind::kRuns, false},
      {QFX_FORMAT_G3_2D_ONCE, 800, 250, PageKind::kNoise, true},
      {QFX_FORMAT_G3_ALIGNED, 1215, 180, PageKind::kRamp, false},
      {QFX_FORMAT_G4, 3456, 120, PageKind::kNoise, true},
      {QFX_FORMAT_G3_1D, 64, 900, PageKind::kRuns, false},
      {QFX_FORMAT_G3_2D, 5000, 60, PageKind::kDocument, true},
  };
  constexpr int kRounds = 6;
  // Sized before the threads start and never resized, so each worker can write its own element
  // without a lock.
  std::vector<std::string> failures(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      // Seeds do not repeat between threads: thread 3 uses 300 to 305. The loop stops at the first
      // failure so that its message is not overwritten.
      for (int round = 0; round < kRounds && failures[t].empty(); ++round)
        failures[t] = RoundTrip(jobs[t], uint32_t(t * 100 + round));
    });
  for (std::thread &th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

// A countdown armed once fires once, whichever thread takes the call.
TEST_F(Threads, FaultCountdownsFireOnceAcrossThreads) {
  constexpr int kCalls = 4000;
  struct Fault {
    const char *name;
    void (*arm)(int64_t);
    // A plain function pointer, so the lambdas below capture nothing and get the thread's file
    // through their parameters.
    bool (*call)(HostMemFile, HostFile); // true when the call was the faulted one
  };
  const Fault faults[] = {
      {"allocation", QkrnuFailAllocAt,
       [](HostMemFile, HostFile) {
         void *p = HostAlloc(16, 1, __LINE__, __FILE__);
         if (!p)
           return true;
         HostFree(p, __LINE__, __FILE__);
         return false;
       }},
      {"write", QkrnuShortWriteAt,
       [](HostMemFile, HostFile file) {
         const uint8_t byte[4] = {1, 2, 3, 4};
         // Rewinding keeps the file at four bytes however many of the 4000 writes are made.
         HostSeek(file, 0, QFX_SEEK_SET);
         return HostWrite(file, byte, 4) != 4;
       }},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.name);
    frame::FaultReset reset;
    std::atomic<int> fired{0};
    std::atomic<int> ready{0}, opened{0};
    // Armed for the 16000th call, half of the 8 * 4000 the threads make, so the countdown runs out
    // while they are racing and plenty of calls follow to reveal a second firing.
    f.arm(kCalls * kThreads / 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        HostMemFile mem = nullptr;
        HostFile file = QFX_INVALID_FILE;
        if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, nullptr, 0) != QFX_OK)
          return;
        opened.fetch_add(1);
        for (int i = 0; i < kCalls; ++i)
          if (f.call(mem, file))
            fired.fetch_add(1);
        void *data = nullptr;
        uint32_t size = 0;
        // The file was opened without a buffer, so written data sit in a kernel block that passes
        // to the caller here and has to be freed. The allocation case writes nothing, hence the
        // test for null.
        HostMemFileClose(mem, &data, &size);
        if (data)
          HostFree(data, __LINE__, __FILE__);
      });
    for (std::thread &th : threads)
      th.join();
    // A thread that failed to open would have made none of its calls, and the count of firings
    // would rest on fewer racers.
    EXPECT_EQ(opened.load(), kThreads);
    EXPECT_EQ(fired.load(), 1);
  }
}

// Handles are looked up without the kernel's lock while other threads open
// and close memory files, reusing the same slots: each thread reads its own
// bytes through its own handle, and a closed handle stays dead throughout.
TEST_F(Threads, HandlesStayTrueWhileSlotsAreReused) {
  constexpr int kOpens = 3000;
  std::vector<std::string> failures(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      uint8_t own[8];
      // Threads fill with 1 to 8, never 0, so a read that reports success but copies nothing into
      // the zeroed got cannot pass.
      std::memset(own, t + 1, sizeof own);
      HostMemFile mem = nullptr;
      // Closed before the loop but kept, to be tried again in each round while its old slot may be
      // serving another file.
      HostFile stale = QFX_INVALID_FILE;
      if (HostMemFileOpen(&mem, &stale, QFX_MEMFILE_READ, own, sizeof own) != QFX_OK) {
        failures[t] = "open";
        return;
      }
      HostMemFileClose(mem, nullptr, nullptr);
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kOpens && failures[t].empty(); ++i) {
        HostFile file = QFX_INVALID_FILE;
        if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, own, sizeof own) != QFX_OK) {
          failures[t] = "open";
          break;
        }
        uint8_t got[8] = {};
        if (HostRead(file, got, sizeof got) != 8 || std::memcmp(got, own, sizeof own) != 0)
          failures[t] = "a handle read another file's bytes";
        else if (HostRead(stale, got, 1) != -1)
          failures[t] = "a closed handle still reads";
        // Runs after a failed comparison too, so the file is not left open; the check that follows
        // is skipped then, to keep the first message.
        HostMemFileClose(mem, nullptr, nullptr);
        if (failures[t].empty() && HostRead(file, got, 1) != -1)
          failures[t] = "a handle reads after its file was closed";
      }
    });
  for (std::thread &th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace

// A batch: many inputs converted into one output folder, on worker processes
// (workers.h), each file's messages told in the order of the inputs.
#include "convert.h"
#include "output_names.h"
#include "workers.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

namespace qfax {

namespace {

namespace fs = std::filesystem;

// Messages as bytes, for the way back from a worker process.
template <class T> void Put(std::string &out, const T &value) {
  // The value goes out as its raw memory, in the machine's own byte order and with no type tag. So
  // T must be a type that can be copied as bytes, and the reader must ask for the same types in
  // the same order.
  out.append(reinterpret_cast<const char *>(&value), sizeof value);
}
void PutText(std::string &out, const std::string &text) {
  // The length goes first, so the text may hold any byte, zero included: "abc" takes 4 + 3 = 7
  // bytes, an empty text 4.
  Put(out, uint32_t(text.size()));
  out += text;
}

std::string EncodeMessages(const std::vector<Message> &messages) {
  std::string out;
  for (const Message &m : messages) {
    // The order of these fields is the format: DecodeMessages takes them back in the same order,
    // so a change here needs the same change there.
    Put(out, m.severity);
    Put(out, m.code);
    Put(out, m.page);
    Put(out, m.firstRow);
    Put(out, m.lastRow);
    PutText(out, m.option);
    PutText(out, m.text);
  }
  return out;
}

// The messages of EncodeMessages; bytes that end early end the list.
std::vector<Message> DecodeMessages(const std::string &bytes) {
  std::vector<Message> out;
  size_t at = 0;
  auto take = [&](auto &value) {
    // `at` never passes the end, so this subtraction cannot wrap below zero.
    if (bytes.size() - at < sizeof value)
      return false;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return true;
  };
  auto takeText = [&](std::string &text) {
    uint32_t n = 0;
    if (!take(n) || bytes.size() - at < n)
      return false;
    text.assign(bytes, at, n);
    at += n;
    return true;
  };
  for (;;) {
    Message m;
    // The list normally ends here too, when the first take finds no bytes left. A message cut off
    // part way is dropped whole, and those before it are kept.
    if (!take(m.severity) || !take(m.code) || !take(m.page) || !take(m.firstRow) ||
        !take(m.lastRow) || !takeText(m.option) || !takeText(m.text))
      break;
    out.push_back(std::move(m));
  }
  return out;
}

Message Error(const std::string &text, const char *option = "") {
  return Message{QFC_ERROR, 0, 0, -1, -1, option, text};
}

// The folder of an input relative to the current folder, for keeping
// folders; false (with the reason) for an input outside the current folder,
// whose output would land outside the output folder.
bool RelativeFolder(const std::string &input, fs::path &folder) {
  std::error_code ec;
  // Normalizing is done on the text alone and leaves ".." only at the front: "a/../b/x.tif"
  // becomes "b/x.tif", while "../x.tif" stays as it is.
  fs::path p = fs::path(input).lexically_normal();
  if (p.is_absolute()) {
    const fs::path here = fs::current_path(ec);
    // From /home/u, "/home/u/a/x.tif" becomes "a/x.tif" and "/tmp/x.tif" becomes
    // "../../tmp/x.tif". An unknown current folder gives an empty path, which is refused below.
    p = ec ? fs::path() : p.lexically_relative(here);
  }
  folder = p.parent_path();
  return !(p.empty() || (!folder.empty() && *folder.begin() == ".."));
}

} // namespace

// Inputs are first given their output paths or refused, in order, then all of them go through
// RunTasks, so that a refusal is told in its input's turn. Returns the worst status of the files.
int RunBatch(const Options &o, const std::vector<std::string> &inputs, const Callbacks &callbacks,
             const MessageSink &emit, BatchCounts &counts) {
  std::error_code ec;
  fs::create_directories(o.outDir, ec);
  if (ec || !fs::is_directory(o.outDir)) {
    emit(Error(o.outDir + ": cannot use as output folder" + (ec ? ": " + ec.message() : "")));
    return kExitFailed;
  }
  // The target is settled in a copy before names are made, so OutputName and ConvertFile work from
  // the same one.
  Options each = o;
  if (each.target == Target::Auto)
    each.target = Target::Pdf;
  // hardware_concurrency may return 0 when the number is not known, hence the minimum of 1.
  const size_t jobs =
      o.jobs > 0 ? size_t(o.jobs) : std::max<size_t>(1, std::thread::hardware_concurrency());
  // Conversions side by side keep the processors busy already (and a child
  // process is forked from a process without threads).
  if (jobs > 1 && inputs.size() > 1)
    each.checkThreads = 0;
  const size_t n = inputs.size();
  std::vector<std::string> outputs(n);
  std::vector<std::optional<Message>> refused(n);
  std::set<std::string> written;
  for (size_t i = 0; i < n; ++i) {
    if (inputs[i] == "-") {
      refused[i] = Error("a batch does not read standard input");
      continue;
    }
    fs::path folder;
    if (o.keepFolders && !RelativeFolder(inputs[i], folder)) {
      refused[i] =
          Error(inputs[i] + ": keeping folders takes inputs inside the current folder, whose "
                            "folders it can mirror",
                "keep-folders");
      continue;
    }
    outputs[i] =
        (fs::path(o.outDir) / folder / OutputName(inputs[i], each.target, each.coding)).string();
    if (!folder.empty()) {
      fs::create_directories(fs::path(o.outDir) / folder, ec);
      if (ec) {
        refused[i] = Error((fs::path(o.outDir) / folder).string() +
                           ": cannot make the folder: " + ec.message());
        continue;
      }
    }
    // The first input to claim a path keeps it. A later one is refused before any conversion
    // starts, so two workers never get the same output path.
    if (!written.insert(outputs[i]).second)
      refused[i] = Error(inputs[i] + ": " + outputs[i] +
                         " was already written from another input of this batch");
  }

  uint64_t bytesTotal = 0, bytesDone = 0;
  std::vector<uint64_t> sizes(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Sizes only weigh the progress: a refused file or one whose size cannot be read counts as 0
    // bytes.
    sizes[i] = refused[i] ? 0 : uint64_t(fs::file_size(inputs[i], ec));
    if (ec)
      sizes[i] = 0;
    bytesTotal += sizes[i];
  }
  std::vector<int> status(n, kExitClean);
  std::vector<std::vector<Message>> messages(n);
  std::vector<int64_t> pages(n, 0);
  std::vector<bool> done(n, false);
  size_t told = 0;
  int64_t pagesDone = 0, filesDone = 0;
  // Each file is told when it and every file before it are done.
  auto tellReady = [&] {
    // If files finish in the order 2, 0, 1, the first call tells nothing, the second tells 0 and
    // the third tells 1 and 2.
    for (; told < n && done[told]; ++told) {
      if (callbacks.given.file == nullptr)
        continue;
      std::vector<qfc_message> records;
      for (const Message &m : messages[told])
        records.push_back(MessageRecord(m));
      // The record array lives only until this turn of the loop ends, so the callback must copy
      // what it wants to keep.
      const qfc_batch_file file{sizeof(qfc_batch_file), told,          inputs[told].c_str(),
                                outputs[told].c_str(),  status[told],  pages[told],
                                records.size(),         records.data()};
      callbacks.given.file(callbacks.given.context, &file);
    }
  };
  // What a worker process changes in its own memory does not reach this one, so all that is needed
  // later travels in the TaskResult.
  auto task = [&](size_t i) {
    TaskResult r;
    if (refused[i]) {
      r.messages = EncodeMessages({*refused[i]});
      r.status = kExitFailed;
      return r;
    }
    std::vector<Message> got;
    ConvertCounts c;
    r.status = ConvertFile(
        each, inputs[i], outputs[i], [&got](const Message &m) { got.push_back(m); }, &c);
    r.pages = c.pages;
    r.messages = EncodeMessages(got);
    return r;
  };
  auto crashed = [&](size_t i) {
    TaskResult r;
    r.status = kExitFailed;
    r.messages = EncodeMessages({Error(inputs[i] + ": the conversion ended abnormally")});
    return r;
  };
  RunTasks(n, jobs, task, crashed, [&](size_t i, TaskResult r) {
    status[i] = r.status;
    messages[i] = DecodeMessages(r.messages);
    pages[i] = r.pages;
    // Set after the file's status, messages and pages and before tellReady, which reads them as
    // soon as it sees the mark.
    done[i] = true;
    pagesDone += r.pages;
    ++filesDone;
    bytesDone += sizes[i];
    tellReady();
    // With files of 30 and 10 bytes, finishing the first gives 0.75. When no size is known,
    // finished files are counted instead.
    callbacks.progress(qfc_progress{sizeof(qfc_progress), pagesDone, -1, filesDone, int64_t(n),
                                    bytesTotal > 0 ? double(bytesDone) / double(bytesTotal)
                                                   : double(filesDone) / double(n),
                                    0});
  });
  callbacks.progress(
      qfc_progress{sizeof(qfc_progress), pagesDone, -1, filesDone, int64_t(n), 1.0, 1});
  int worst = kExitClean;
  size_t failed = 0;
  for (size_t i = 0; i < n; ++i) {
    // A usage status from a single file counts as a failed file, both in the batch's result and in
    // the count below.
    worst = Worse(worst, status[i] == kExitUsage ? kExitFailed : status[i]);
    failed += status[i] == kExitFailed || status[i] == kExitUsage;
  }
  counts.pages = pagesDone;
  if (failed)
    emit(Message{QFC_SUMMARY, 0, 0, -1, -1, "",
                 std::to_string(failed) + " of " + std::to_string(n) + " file(s) failed"});
  return worst;
}

} // namespace qfax

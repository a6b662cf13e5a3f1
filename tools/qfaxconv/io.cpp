#include "io.h"

#include "containers.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qfax {

namespace {

// Temporary files to remove when a signal ends the program.  The handler may
// only read them, so the table is fixed.  Conversions on several threads claim
// slots at once: a thread takes a free slot by setting `taken`, writes the
// name, then sets `used`, the flag the handler reads; release clears both.
constexpr int kSlots = 32;
constexpr size_t kPathMax = 4096;
struct Pending {
  std::atomic<bool> taken{false};
  std::atomic<bool> used{false};
  char path[kPathMax];
};
Pending g_pending[kSlots];

int Claim(const std::string &path) {
  if (path.size() >= kPathMax)
    return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_pending[i].taken.compare_exchange_strong(expected, true))
      continue;
    std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
    g_pending[i].used.store(true);
    return i;
  }
  return -1;
}

void Release(int slot) {
  if (slot < 0)
    return;
  g_pending[slot].used.store(false);
  g_pending[slot].taken.store(false);
}

extern "C" void OnSignal(int sig) {
  for (Pending &p : g_pending)
    if (p.used.load())
      ::unlink(p.path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string TempDirectory() {
  const char *dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Creates an empty file with a fresh name from `pattern` (ending in XXXXXX),
// created with `mode` less the process's umask (applied by the system, so the
// umask is never changed to be read).
std::string MakeTemp(const std::string &pattern, const std::string &what, mode_t mode) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t stem = pattern.size() - 6;
  std::random_device random;
  std::string name = pattern;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = stem; i < name.size(); ++i)
      name[i] = kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST)
      break;
  }
  throw Failure(what + ": cannot create: " + std::strerror(errno));
}

} // namespace

bool WriteAll(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

void InstallSignalCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, OnSignal);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// The file a path names once its symbolic links are followed (the path itself
// when it is none, also when the link dangles: then the file is made where it
// points).
std::string FollowLinks(std::string path) {
  namespace fs = std::filesystem;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    if (ec)
      return path;
    path = to.is_absolute() ? to.string() : (fs::path(path).parent_path() / to).string();
  }
  throw Failure(path + ": too many levels of symbolic links");
}

// Copies a file to a descriptor; returns the bytes copied.
uint64_t CopyOut(const std::string &from, int to, const std::string &shown) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw Failure(shown +
                  ": cannot read back the temporary file: " + std::string(std::strerror(errno)));
  std::vector<uint8_t> buffer(size_t(1) << 16);
  bool ok = true;
  uint64_t copied = 0;
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(to, buffer.data(), size_t(n));
    copied += uint64_t(n);
  }
  const int error = errno;
  ::close(fd);
  if (!ok && error == EPIPE)
    throw OutputClosed("standard output: closed by its reader");
  if (!ok)
    throw Failure(shown + ": cannot write: " + std::string(std::strerror(error)));
  return copied;
}

} // namespace

namespace {

// The start of the names of an output's temporary files, which end in six
// characters of their own: ".out.pdf.qfax-".
std::string TempPrefix(const std::string &fileName) { return "." + fileName + ".qfax-"; }

} // namespace

int RemoveUnfinished(const std::string &output) {
  namespace fs = std::filesystem;
  const fs::path p(FollowLinks(output));
  const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  const std::string prefix = TempPrefix(p.filename().string());
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
        ::unlink(it->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

PendingOutput::PendingOutput(const std::string &name) : name_(name) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (name == "-") {
    out_ = STDOUT_FILENO;
  } else if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device, pipe or socket is written to, never replaced.
    out_ = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out_ < 0)
      throw Failure(name + ": cannot write: " + std::strerror(errno));
    ownFd_ = true;
  }
  if (out_ >= 0) {
    try {
      temp_ = MakeTemp(TempDirectory() + "/qfax-output-XXXXXX",
                       "a temporary file for " + (name == "-" ? "standard output" : name), 0600);
    } catch (...) {
      if (ownFd_)
        ::close(out_);
      throw;
    }
  } else {
    // The temporary file lies beside the file it replaces, which for a
    // symbolic link is the file the link points to: the rename keeps the link.
    target_ = FollowLinks(name);
    const fs::path p(target_);
    if (::stat(target_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode))
        throw Failure(name + ": is a folder");
      if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        throw Failure(name + ": cannot write: " + std::strerror(errno));
      replaced_ = true;
      mode_ = st.st_mode & 07777;
      uid_ = st.st_uid;
      gid_ = st.st_gid;
    }
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    temp_ = MakeTemp((dir / (TempPrefix(p.filename().string()) + "XXXXXX")).string(), name, 0666);
  }
  slot_ = Claim(temp_);
}

PendingOutput::~PendingOutput() {
  if (!temp_.empty())
    ::unlink(temp_.c_str());
  Release(slot_);
  if (ownFd_)
    ::close(out_);
}

uint64_t PendingOutput::commit() {
  if (out_ >= 0)
    return CopyOut(temp_, out_, name_ == "-" ? "standard output" : name_);
  if (replaced_) {
    // The new file takes the place of the old one as it was: its owner and
    // group where the system permits (the group alone may be), then its
    // mode, which a change of owner may have cleared bits of.
    if (::chown(temp_.c_str(), uid_, gid_) != 0)
      (void)::chown(temp_.c_str(), uid_t(-1), gid_);
    ::chmod(temp_.c_str(), mode_);
  }
  // What was written, measured on the temporary file before it takes the
  // output's place.
  struct stat written {};
  if (::stat(temp_.c_str(), &written) != 0)
    throw Failure(name_ + ": cannot write: " + std::strerror(errno));
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Failure(name_ + ": is a folder");
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw Failure(name_ + ": cannot write: " + std::strerror(errno));
  temp_.clear();
  return uint64_t(written.st_size);
}

TempCopy::TempCopy(const void *data, size_t size) {
  path_ = MakeTemp(TempDirectory() + "/qfax-stdin-XXXXXX", "a copy of standard input", 0600);
  slot_ = Claim(path_);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && WriteAll(fd, static_cast<const uint8_t *>(data), size);
  const int error = errno;
  if (fd >= 0)
    ::close(fd);
  if (!ok) {
    ::unlink(path_.c_str());
    Release(slot_);
    throw Failure("standard input: cannot copy to a temporary file: " +
                  std::string(std::strerror(error)));
  }
}

TempCopy::~TempCopy() {
  ::unlink(path_.c_str());
  Release(slot_);
}

int OpenScratchFile(const std::string &what) {
  const std::string dir = TempDirectory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = dir + "/qfax-scratch-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
      ::unlink(pattern.c_str());
  }
  if (fd < 0)
    throw Failure(what + ": cannot create a temporary file in " + dir + ": " +
                  std::strerror(errno));
  return fd;
}

namespace {

class OnePageSink : public PageSink {
public:
  OnePageSink(const std::string &path, const std::string &kind,
              std::function<std::vector<uint8_t>(const Page &)> code)
      : path_(path), kind_(kind), code_(std::move(code)) {}
  void put(const Page &page) override {
    if (pages_++ > 0)
      throw Failure(path_ + ": a " + kind_ + " holds one page and the input has more; choose one",
                    0, "pages");
    data_ = code_(page);
  }
  void finish() override {
    if (pages_ == 0)
      throw Failure("no page to write");
    FILE *f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr)
      throw Failure(path_ + ": cannot create: " + std::strerror(errno));
    const bool ok = std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
    if (std::fclose(f) != 0 || !ok)
      throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  }

private:
  std::string path_;
  std::string kind_;
  std::function<std::vector<uint8_t>(const Page &)> code_;
  int64_t pages_ = 0;
  std::vector<uint8_t> data_;
};

} // namespace

std::unique_ptr<PageSink>
CreateOnePageSink(const std::string &path, const std::string &kind,
                  std::function<std::vector<uint8_t>(const Page &page)> code) {
  return std::make_unique<OnePageSink>(path, kind, std::move(code));
}

} // namespace qfax

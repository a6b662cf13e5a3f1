// File and memory-file services of the kernel, with their injected faults.
#include "support/leak_check.h"

#include <qffaxu/qffaxu_host.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Wide = std::u16string;

// Exercises the kernel's files on disk, opened by UTF-16 names, and its files over memory, through
// the same read, write and seek calls. Disk tests work in a fresh directory: Name joins it to a
// file name, W makes the null-terminated array that HostOpen is given, and ReadAll checks the
// outcome without the kernel. A memory file is opened as an object and a handle together; closing
// the object ends the handle and reports where the data are and how long they are. Fault settings
// outlive a single call, so tests that arm one hold a FaultReset.
std::vector<QfxWChar> W(const Wide &s) {
  std::vector<QfxWChar> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected text fails
// without a separate check.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostFiles : public frame::LeakCheckedTest {
protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, so its checks enclose the test and the
    // directory work.
    frame::LeakCheckedTest::SetUp();
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/qkrnu_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    frame::LeakCheckedTest::TearDown();
  }
  // dir_ + "/" + name, as UTF-16.
  std::vector<QfxWChar> Name(const Wide &name) {
    Wide full;
    // The cast to uint8_t stops sign extension: a char of 0xC3 would otherwise become 0xFFC3 where
    // char is signed. Bytes are widened, not decoded, which is enough for the ASCII directory
    // name.
    for (char c : dir_ + "/")
      full += char16_t(uint8_t(c));
    return W(full + name);
  }
  HostFile Create(const Wide &name) {
    // The temporary vector lives until the end of the full expression, so its pointer is valid for
    // the whole call.
    return HostOpen(Name(name).data(), QFX_OPEN_CREATE_FLAGS, QFX_OPEN_CREATE_PERM);
  }
  HostFile Open(const Wide &name) {
    return HostOpen(Name(name).data(), QFX_OPEN_READ_FLAGS, QFX_OPEN_READ_PERM);
  }
  std::string dir_;
};

TEST_F(HostFiles, Utf16NamesBecomeUtf8Paths) {
  // BMP characters of two and three UTF-8 bytes and a surrogate pair.
  const Wide name = u"caf\u00e9-\u4e2d-\U0001F600.fax";
  HostFile f = Create(name);
  ASSERT_NE(f, QFX_INVALID_FILE);
  EXPECT_EQ(HostWrite(f, "abc", 3), 3);
  EXPECT_EQ(HostClose(f), 1);
  // The surrogate pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  // Writing the halves separately would give six bytes and another name.
  EXPECT_EQ(ReadAll(dir_ + "/caf\xc3\xa9-\xe4\xb8\xad-\xf0\x9f\x98\x80.fax"), "abc");

  f = Open(name);
  ASSERT_NE(f, QFX_INVALID_FILE);
  // Zeroed so that the three bytes read are followed by a terminator for the string comparison.
  char buf[8] = {};
  EXPECT_EQ(HostRead(f, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(HostRead(f, buf, sizeof buf), 0);
  HostClose(f);
}

TEST_F(HostFiles, MalformedNamesAreRefused) {
  // Surrogates are appended as numbers because a universal character name in a literal may not
  // denote one.
  const Wide bad[] = {Wide(u"lone-high-") + char16_t(0xD83D) + u"x",
                      Wide(u"lone-low-") + char16_t(0xDE00),
                      Wide(u"high-at-end-") + char16_t(0xD83D),
                      Wide(u"reversed-") + char16_t(0xDE00) + char16_t(0xD83D)};
  for (const Wide &n : bad)
    EXPECT_EQ(Create(n), QFX_INVALID_FILE);
  EXPECT_TRUE(fs::is_empty(dir_)); // nothing was created under a mangled name
  const QfxWChar empty[] = {0};
  EXPECT_EQ(HostOpen(empty, 0, QFX_OPEN_READ_PERM), QFX_INVALID_FILE);
  EXPECT_EQ(HostOpen(nullptr, 0, QFX_OPEN_READ_PERM), QFX_INVALID_FILE);
  EXPECT_EQ(Open(u"missing"), QFX_INVALID_FILE);
  // Name yields the directory's path with a trailing slash. POSIX open would accept that for
  // reading, so a refusal has to be the kernel's own.
  EXPECT_EQ(Open(u""), QFX_INVALID_FILE); // the directory itself
}

TEST_F(HostFiles, CreateEmptiesAnOldFileAndSeekMoves) {
  { std::ofstream(dir_ + "/old") << "0123456789"; }
  HostFile f = Create(u"old");
  ASSERT_NE(f, QFX_INVALID_FILE);
  EXPECT_EQ(HostWrite(f, "xy", 2), 2);
  EXPECT_EQ(HostClose(f), 1);
  // Without truncation the file would hold "xy23456789".
  EXPECT_EQ(ReadAll(dir_ + "/old"), "xy");

  { std::ofstream(dir_ + "/seek") << "0123456789"; }
  f = Open(u"seek");
  char c = 0;
  EXPECT_EQ(HostSeek(f, 4, QFX_SEEK_SET), 4);
  EXPECT_EQ(HostRead(f, &c, 1), 1);
  EXPECT_EQ(c, '4');
  // Reading one byte at 4 left the position at 5, so 2 more give 7, and 5 back from there give 2.
  EXPECT_EQ(HostSeek(f, 2, QFX_SEEK_CUR), 7);
  EXPECT_EQ(HostSeek(f, -5, QFX_SEEK_CUR), 2);
  EXPECT_EQ(HostSeek(f, 0, QFX_SEEK_END), 10);
  EXPECT_EQ(HostSeek(f, -1, QFX_SEEK_SET), -1);
  EXPECT_EQ(HostWrite(f, "z", 1), -1); // opened for reading
  EXPECT_EQ(HostClose(f), 1);
  // A closed handle is dead, even if its slot is reused.
  EXPECT_EQ(HostRead(f, &c, 1), -1);
  EXPECT_EQ(HostClose(f), -1);
  HostFile g = Open(u"seek");
  // The new handle must differ from the old number even if it takes the same slot, or f would read
  // the new file.
  EXPECT_NE(g, f);
  EXPECT_EQ(HostRead(f, &c, 1), -1);
  HostClose(g);
  EXPECT_EQ(HostRead(QFX_INVALID_FILE, &c, 1), -1);
  EXPECT_EQ(HostRead(0, &c, 1), -1);
}

TEST_F(HostFiles, ShortWriteAndEndOfReadsAreInjected) {
  frame::FaultReset reset;
  HostFile f = Create(u"faults");
  QkrnuShortWriteAt(2);
  EXPECT_EQ(HostWrite(f, "aaaa", 4), 4);
  // How much of a short write gets through is left open, from 0 to 3 bytes, so the later
  // expectations are built from this value. With 2 the file holds "aaaabbcccc".
  const int32_t shortWrite = HostWrite(f, "bbbb", 4);
  EXPECT_GE(shortWrite, 0);
  EXPECT_LT(shortWrite, 4);
  EXPECT_EQ(HostWrite(f, "cccc", 4), 4); // fires once
  HostClose(f);
  EXPECT_EQ(ReadAll(dir_ + "/faults"), "aaaa" + std::string(size_t(shortWrite), 'b') + "cccc");

  f = Open(u"faults");
  // The limit counts bytes over all reads, not calls: 3 are served, then 2 of the 8 asked for,
  // then none.
  QkrnuEndReadsAfter(5);
  char buf[16];
  EXPECT_EQ(HostRead(f, buf, 3), 3);
  EXPECT_EQ(HostRead(f, buf, 8), 2);
  EXPECT_EQ(HostRead(f, buf, 8), 0);
  QkrnuEndReadsAfter(-1);
  // Lifting the limit resumes at position 5, as the reads that returned nothing did not move it.
  // With a short write of 2 that leaves 10 - 5 = 5 bytes.
  EXPECT_EQ(HostRead(f, buf, 16), int32_t(4 + shortWrite + 4 - 5));
  HostClose(f);
}

// ---- memory files ---------------------------------------------------------------

class HostMemFiles : public frame::LeakCheckedTest {};

TEST_F(HostMemFiles, ReadServesTheCallersBuffer) {
  char input[] = "0123456789";
  HostMemFile mem;
  HostFile f;
  ASSERT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_READ, input, 10), 1);
  char buf[8] = {};
  EXPECT_EQ(HostRead(f, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(HostSeek(f, 8, QFX_SEEK_SET), 8);
  EXPECT_EQ(HostRead(f, buf, 8), 2);
  EXPECT_EQ(HostRead(f, buf, 8), 0);
  EXPECT_EQ(HostWrite(f, "x", 1), -1);
  EXPECT_EQ(HostClose(f), -1); // closes with its object only
  void *data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(HostMemFileClose(mem, &data, &size), 1);
  // The same pointer comes back, not a copy, so there is nothing to free.
  EXPECT_EQ(data, input);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(HostRead(f, buf, 1), -1);
}

TEST_F(HostMemFiles, WritesStayInTheBufferWhileTheyFit) {
  char out[8];
  std::memset(out, '.', sizeof out);
  HostMemFile mem;
  HostFile f;
  ASSERT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_WRITE, out, 8), 1);
  EXPECT_EQ(HostWrite(f, "abcde", 5), 5);
  // 5 + 3 fills the 8 bytes exactly; only a write beyond that may move the data out of the
  // caller's buffer.
  EXPECT_EQ(HostWrite(f, "fgh", 3), 3); // exactly full
  void *data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(HostMemFileClose(mem, &data, &size), 1);
  EXPECT_EQ(data, out);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(out, 8), "abcdefgh");
}

TEST_F(HostMemFiles, OverflowMovesAllDataToAGrowingKernelBlock) {
  char out[6];
  std::memset(out, '.', sizeof out);
  HostMemFile mem;
  HostFile f;
  ASSERT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_WRITE, out, 6), 1);
  EXPECT_EQ(HostWrite(f, "abcd", 4), 4);
  EXPECT_EQ(HostWrite(f, "efgh", 4), 4); // passes the end: the data moves
  std::string big(100000, 'z');
  EXPECT_EQ(HostWrite(f, big.data(), uint32_t(big.size())), int32_t(big.size())); // grows
  // Going back and rewriting one byte must not cut the file: the size stays 8 + 100000.
  EXPECT_EQ(HostSeek(f, 0, QFX_SEEK_SET), 0);
  EXPECT_EQ(HostWrite(f, "A", 1), 1); // rewrite inside the moved data
  void *data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(HostMemFileClose(mem, &data, &size), 1);
  // Fatal on purpose, since the comparisons below would read 100008 bytes from a 6-byte array.
  ASSERT_NE(data, out);
  EXPECT_EQ(size, 8u + big.size());
  EXPECT_EQ(std::string(static_cast<char *>(data), 8), "Abcdefgh");
  EXPECT_EQ(std::string(static_cast<char *>(data) + 8, big.size()), big);
  HostFree(data, __LINE__, "tests/host/files_test.cpp"); // the caller owns it now

  // Without a data address the kernel block is released by the close.
  ASSERT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_WRITE, out, 6), 1);
  // One byte more than the buffer holds, so a kernel block is in use when the file is closed.
  EXPECT_EQ(HostWrite(f, big.data(), 7), 7);
  EXPECT_EQ(HostMemFileClose(mem, nullptr, &size), 1);
  EXPECT_EQ(size, 7u);
}

TEST_F(HostMemFiles, SeekPastTheEndLeavesZeros) {
  char out[16];
  // Dots rather than zeros, so the zeros found in the gap can only come from the kernel.
  std::memset(out, '.', sizeof out);
  HostMemFile mem;
  HostFile f;
  ASSERT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_WRITE, out, 16), 1);
  EXPECT_EQ(HostWrite(f, "ab", 2), 2);
  // From 2 to 5: bytes 2 to 4 become the gap, and the next write at 5 makes the size 6.
  EXPECT_EQ(HostSeek(f, 3, QFX_SEEK_CUR), 5);
  EXPECT_EQ(HostWrite(f, "c", 1), 1);
  // 6 - 10 falls before the start and is refused.
  EXPECT_EQ(HostSeek(f, -10, QFX_SEEK_CUR), -1);
  uint32_t size = 0;
  void *data = nullptr;
  HostMemFileClose(mem, &data, &size);
  EXPECT_EQ(size, 6u);
  // The length is given explicitly because the literal contains null characters.
  EXPECT_EQ(std::string(out, 6), std::string("ab\0\0\0c", 6));
}

TEST_F(HostMemFiles, FailedMoveIsAShortWriteAndKeepsTheBuffer) {
  frame::FaultReset reset;
  char out[4];
  HostMemFile mem;
  HostFile f;
  ASSERT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_WRITE, out, 4), 1);
  QkrnuFailAllocAt(1);
  // Six bytes do not fit in four, and the block to move to is denied. The write keeps what fits,
  // and the data stay in the caller's buffer.
  EXPECT_EQ(HostWrite(f, "abcdef", 6), 4);
  void *data = nullptr;
  uint32_t size = 0;
  HostMemFileClose(mem, &data, &size);
  EXPECT_EQ(data, out);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");

  QkrnuFailAllocAt(1); // the object itself cannot be had
  EXPECT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_READ, out, 4), QFX_ERR_NO_MEMORY);
  // f still held the handle of the closed file, so a failed open has to overwrite it.
  EXPECT_EQ(f, QFX_INVALID_FILE);
  EXPECT_EQ(HostMemFileOpen(&mem, &f, 5, out, 4), QFX_ERR_ARGUMENT);
  // Null is refused here because the length is not zero.
  EXPECT_EQ(HostMemFileOpen(&mem, &f, QFX_MEMFILE_READ, nullptr, 4), QFX_ERR_ARGUMENT);
  EXPECT_EQ(HostMemFileOpen(nullptr, &f, QFX_MEMFILE_READ, out, 4), QFX_ERR_ARGUMENT);
}

TEST_F(HostMemFiles, InjectedFaultsReachMemoryFilesToo) {
  frame::FaultReset reset;
  char in[] = "0123456789";
  char out[16];
  HostMemFile rm, wm;
  HostFile rf, wf;
  ASSERT_EQ(HostMemFileOpen(&rm, &rf, QFX_MEMFILE_READ, in, 10), 1);
  ASSERT_EQ(HostMemFileOpen(&wm, &wf, QFX_MEMFILE_WRITE, out, 16), 1);
  // Set after both opens, and the read handle meets the limit just as a disk file does: 3 of 10
  // bytes, then end of file.
  QkrnuEndReadsAfter(3);
  char buf[10];
  EXPECT_EQ(HostRead(rf, buf, 10), 3);
  EXPECT_EQ(HostRead(rf, buf, 10), 0);
  QkrnuShortWriteAt(1);
  EXPECT_LT(HostWrite(wf, "abcd", 4), 4);
  HostMemFileClose(rm, nullptr, nullptr);
  HostMemFileClose(wm, nullptr, nullptr);
}

} // namespace

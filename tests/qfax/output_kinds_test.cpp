// What qfax does to whatever its output names: devices, pipes and sockets are
// written to and never replaced, a symbolic link is kept and its file
// replaced, a replaced file keeps its mode and owner, and a write that fails
// leaves the old file as it was and says which output failed.
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qfaxtest;
namespace fs = std::filesystem;

namespace {

// lstat does not follow a symbolic link, so the checks see the link itself and not its target. If
// the call fails, the zeroed struct is returned, whose mode matches no file type, and the type
// checks fail too.
struct stat Lstat(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The search goes into subfolders because some outputs are links whose target lies in another
// folder, where a leftover could stay unnoticed.
bool HasTemporaryFiles(const fs::path &dir) {
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".qfax-") != std::string::npos)
      return true;
  return false;
}

// The same number is written out in the setpriv command further down; the two must agree, or the
// user running qfax there would not own the read-only file.
const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

} // namespace

// One ordinary run gives the expected bytes. Then each case makes its kind of output in a folder
// of its own, qfax writes to it, and the case checks what is there afterwards.
TEST(QfaxOutputKinds, OutputsAreWrittenWithoutDestroyingWhatTheyName) {
  TempDir dir("output_kinds");
  WritePbmFile(dir / "in.pbm", {NoisePage(200, 60, 4)});
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "expected.tif"}).status, 0);
  const std::vector<uint8_t> expected = ReadBytes(dir / "expected.tif");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  // Making device nodes and giving files to another user need root; the cases that do so are
  // marked and the loop reports them when it cannot run them.
  const bool root = ::geteuid() == 0;

  struct Case {
    const char *name;
    bool needsRoot;
    // Makes what the output names; returns the output argument.
    std::function<fs::path(const fs::path &)> make;
    // qfax's exit status: 0 when the output was written, 1 when it could not be.
    int status;
    // Checks what is there afterwards; `got` is what a reader of the output received.
    std::function<void(const fs::path &, const std::string &output)> check;
  };
  // Lstat makes a symbolic link fail the first check, even one that leads to the right bytes. A
  // mismatch prints only the size, as the bytes would be unreadable.
  auto regularWith = [&](const fs::path &p, const std::vector<uint8_t> &bytes) {
    const struct stat st = Lstat(p);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    EXPECT_TRUE(ReadBytes(p) == bytes) << p << " holds " << ReadBytes(p).size() << " bytes";
  };
  // Compares the text stored in the link, so a relative target that came back as an absolute one
  // would fail, even though it leads to the same file.
  auto linkTo = [&](const fs::path &link, const std::string &to) {
    EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode)) << link << " is no longer a link";
    // With an error code the call returns an empty path on failure instead of throwing, so the
    // comparison fails and the test goes on.
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec).string(), to);
  };
  // A file there before, and the checks that it was replaced keeping its mode and owner.
  auto fileOf = [&](const char *name, mode_t mode, uid_t uid, gid_t gid) {
    // The returned lambda runs long after fileOf has returned, so it copies the parameters. It can
    // refer to old, which lives until the end of the test.
    return [=, &old](const fs::path &d) {
      WriteBytes(d / name, old);
      EXPECT_EQ(::chown((d / name).c_str(), uid, gid), 0);
      // chmod sets the exact mode, whatever umask the test runs under.
      EXPECT_EQ(::chmod((d / name).c_str(), mode), 0);
      return d / name;
    };
  };
  auto replacedKeeping = [&](const char *name, mode_t mode, uid_t uid, gid_t gid) {
    // Copies the parameters for the same reason as fileOf does; regularWith outlives the table and
    // is held by reference.
    return [=, &regularWith](const fs::path &d, const std::string &) {
      regularWith(d / name, expected);
      const struct stat st = Lstat(d / name);
      // 07777 keeps the permission bits and the set-id and sticky bits and drops the file type,
      // which st_mode also holds.
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_uid, uid);
      EXPECT_EQ(st.st_gid, gid);
    };
  };
  const Case cases[] = {
      {"character device (a null device of our own)", true,
       [](const fs::path &d) {
         // Device 1, 3 is Linux's null device. A program that replaced its output would destroy
         // this node and not the system's own. The umask may trim the mode, which the checks do
         // not look at.
         EXPECT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return d / "null";
       },
       0,
       [](const fs::path &d, const std::string &) {
         const struct stat st = Lstat(d / "null");
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         // The device number shows that the node still stands for the same device, not just that
         // some device is there.
         EXPECT_EQ(st.st_rdev, makedev(1, 3));
       }},
      {"character device that is full (one of our own)", true,
       [](const fs::path &d) {
         // Device 1, 7 is Linux's full device, on which each write fails with "No space left on
         // device".
         EXPECT_EQ(::mknod((d / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
         return d / "full";
       },
       1,
       [](const fs::path &d, const std::string &output) {
         const struct stat st = Lstat(d / "full");
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(1, 7));
         // The text starts at the end of the path, so the message must name the output as well as
         // the reason.
         EXPECT_NE(output.find("full: cannot write: No space left on device"), std::string::npos)
             << output;
       }},
      {"named pipe", false,
       [](const fs::path &d) {
         // Opening a pipe for writing waits until something opens it for reading, so the loop
         // below starts a reader for this case.
         EXPECT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
         return d / "pipe";
       },
       0,
       [&](const fs::path &d, const std::string &) {
         EXPECT_TRUE(S_ISFIFO(Lstat(d / "pipe").st_mode));
         // The file "read" is filled by that background reader. The command waits for it before it
         // ends, so the file is complete here.
         EXPECT_TRUE(ReadBytes(d / "read") == expected) << "the pipe's reader got another file";
       }},
      {"socket", false,
       [](const fs::path &d) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // sun_path is a short fixed array, so the test's folder must have a path that fits in it;
         // a longer one would be cut and the socket made under another name.
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (d / "sock").c_str());
         // bind creates the socket's file, and closing the descriptor does not remove it. What
         // remains is a name with no listener, which cannot be opened for writing.
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
         ::close(s);
         return d / "sock";
       },
       1,
       [](const fs::path &d, const std::string &output) {
         EXPECT_TRUE(S_ISSOCK(Lstat(d / "sock").st_mode));
         EXPECT_NE(output.find("sock: cannot write"), std::string::npos) << output;
       }},
      {"symbolic link to a file beside it", false,
       [&](const fs::path &d) {
         WriteBytes(d / "real.tif", old);
         ::chmod((d / "real.tif").c_str(), 0640);
         // A relative target counts from the folder of the link, not from the directory qfax runs
         // in.
         fs::create_symlink("real.tif", d / "link.tif");
         return d / "link.tif";
       },
       0,
       [&](const fs::path &d, const std::string &) {
         linkTo(d / "link.tif", "real.tif");
         regularWith(d / "real.tif", expected);
         // Replacing the file behind a link must keep that file's mode, just as for a file named
         // directly.
         EXPECT_EQ(Lstat(d / "real.tif").st_mode & 07777, 0640u);
       }},
      {"symbolic link into another folder, through a second link", false,
       [&](const fs::path &d) {
         fs::create_directories(d / "other");
         WriteBytes(d / "other" / "real.tif", old);
         // The chain mixes both kinds of target: link.tif holds the absolute path of hop.tif, and
         // hop.tif holds a relative path into other. Each step has to be resolved from the folder
         // of its own link.
         fs::create_symlink("other/real.tif", d / "hop.tif");
         fs::create_symlink(d / "hop.tif", d / "link.tif");
         return d / "link.tif";
       },
       0,
       [&](const fs::path &d, const std::string &) {
         linkTo(d / "link.tif", (d / "hop.tif").string());
         linkTo(d / "hop.tif", "other/real.tif");
         regularWith(d / "other" / "real.tif", expected);
       }},
      {"symbolic link to a file not there yet", false,
       [](const fs::path &d) {
         fs::create_directories(d / "other");
         // The link leads nowhere yet, but the folder of its target exists, so qfax can create the
         // file there.
         fs::create_symlink("other/new.tif", d / "link.tif");
         return d / "link.tif";
       },
       0,
       [&](const fs::path &d, const std::string &) {
         linkTo(d / "link.tif", "other/new.tif");
         regularWith(d / "other" / "new.tif", expected);
       }},
      {"file of mode 0600", false, fileOf("private.tif", 0600, ::geteuid(), ::getegid()), 0,
       replacedKeeping("private.tif", 0600, ::geteuid(), ::getegid())},
      {"file of another owner", true, fileOf("theirs.tif", 0664, kNobody, kNogroup), 0,
       replacedKeeping("theirs.tif", 0664, kNobody, kNogroup)},
      {"read-only file, written by its owner root", true, fileOf("ro.tif", 0444, 0, 0), 0,
       replacedKeeping("ro.tif", 0444, 0, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Reported as a failure, not skipped, so that a run without root does not pass for a full one.
    // The loop then goes on with the cases that need no root.
    if (c.needsRoot && !root) {
      ADD_FAILURE() << "needs root (to make a device node or to own files for another user); "
                       "not run";
      continue;
    }
    // The address difference is the case's index, so the first case gets output_kind_0, the next
    // output_kind_1, and no two share files.
    const TempDir d(std::string("output_kind_") + std::to_string(&c - cases));
    const fs::path out = c.make(d.path());
    // A reader for a pipe, bounded in time so that a wrong program cannot hang the test.
    const std::string reader = S_ISFIFO(Lstat(out).st_mode) ? "timeout 20 cat " + Quote(out) +
                                                                  " > " + Quote(d / "read") + " & "
                                                            : std::string();
    // qfax's status is saved before the wait, which would otherwise replace it with its own. For
    // outputs other than the pipe no reader runs and the wait ends at once. If qfax hangs, timeout
    // ends it with status 124, which no case expects. The kind is given by --to because names such
    // as null and pipe have no extension.
    const RunResult r = Shell(reader + "timeout 20 " + Quote(QFX_QFAX_PATH) + " --to tiff " +
                              Quote(dir / "in.pbm") + " " + Quote(out) + "; s=$?; wait; exit $s");
    EXPECT_EQ(r.status, c.status) << r.output;
    c.check(d.path(), r.output);
    // Holds for the failing cases as well as for the successful ones.
    EXPECT_FALSE(HasTemporaryFiles(d.path()));
  }
}

TEST(QfaxOutputKinds, ANewFileTakesTheUmask) {
  TempDir dir("output_umask");
  WritePbmFile(dir / "in.pbm", {NoisePage(64, 16, 5)});
  // Each mode is 0666 without the bits of the mask: 0666 less 027 is 0640, less 002 is 0664, less
  // 077 is 0600.
  for (const auto &[mask, mode] : {std::pair{"027", 0640u}, {"002", 0664u}, {"077", 0600u}}) {
    SCOPED_TRACE(mask);
    // A file left from the last round would be replaced keeping its old mode, and the new mask
    // would have no effect.
    fs::remove(dir / "new.tif");
    // The umask is set in the shell that starts qfax, so the test's own mask stays as it was.
    const RunResult r = Shell(std::string("umask ") + mask + "; " + Quote(QFX_QFAX_PATH) + " " +
                              Quote(dir / "in.pbm") + " " + Quote(dir / "new.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Lstat(dir / "new.tif").st_mode & 07777, mode);
  }
}

TEST(QfaxOutputKinds, FilesTheUserMayNotWriteAreLeftAlone) {
  // Run as an ordinary user: a read-only file of its own and a file of
  // another user are refused, as a shell's redirection refuses them.
  if (::geteuid() != 0 || !RequireTool("setpriv"))
    GTEST_FAIL() << "needs root and setpriv to run qfax as another user";
  // The folder is opened to all users below, so the ordinary user could delete a file there and
  // put another in its place. The refusal must therefore come from the mode and owner of the file
  // itself.
  TempDir dir("output_refused");
  ::chmod(dir.path().c_str(), 0777);
  // The user may not reach the build tree (a checkout under /root): it runs
  // a copy of qfax with the libraries and modules it loads beside it.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  ::chmod(bin.c_str(), 0755);
  const fs::path built = fs::path(QFX_QFAX_PATH).parent_path();
  for (const auto &e : fs::directory_iterator(built)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 finds only a match at the start, so these are prefix tests and cover
    // library names with version suffixes.
    if (name.rfind("libQffaxu.so", 0) == 0 || name.rfind("libQkrnu.so", 0) == 0 ||
        name.rfind("libqfaxconv.so", 0) == 0 || name.rfind("qfaxconv-", 0) == 0 || name == "qfax")
      fs::copy_file(e.path(), bin / name, fs::copy_options::overwrite_existing);
  }
  WritePbmFile(dir / "in.pbm", {NoisePage(64, 16, 5)});
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct Case {
    const char *file;
    uid_t owner;
    mode_t mode;
  };
  // The first file belongs to the user but has no write bit; the second belongs to root, with mode
  // 0644 leaving other users only the right to read.
  const Case cases[] = {{"ro.tif", kNobody, 0444}, {"roots.tif", 0, 0644}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    WriteBytes(dir / c.file, old);
    ASSERT_EQ(::chown((dir / c.file).c_str(), c.owner, c.owner ? kNogroup : 0), 0);
    ::chmod((dir / c.file).c_str(), c.mode);
    // The supplementary groups are cleared as well, since one kept from root could still give
    // access. LD_LIBRARY_PATH makes the copy load the libraries beside it.
    const RunResult r = Shell(
        "LD_LIBRARY_PATH=" + Quote(bin) + " setpriv --reuid=65534 --regid=65534 --clear-groups " +
        Quote(bin / "qfax") + " " + Quote(dir / "in.pbm") + " " + Quote(dir / c.file));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string(c.file) + ": cannot write: Permission denied"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(ReadBytes(dir / c.file) == old);
    EXPECT_EQ(Lstat(dir / c.file).st_mode & 07777, c.mode);
  }
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST(QfaxOutputKinds, AFullFilesystemLeavesTheOldFileAndABatchNamesTheOutput) {
  if (::geteuid() != 0)
    GTEST_FAIL() << "needs root to mount a small filesystem";
  TempDir dir("output_full");
  const fs::path mnt = dir / "small";
  fs::create_directories(mnt);
  // 64k is 65,536 bytes, far less than the big page needs. Where mounting is refused, as in many
  // containers, the test is skipped even though it runs as root.
  if (Shell("mount -t tmpfs -o size=64k tmpfs " + Quote(mnt)).status != 0)
    GTEST_SKIP() << "this system does not let the test mount a filesystem";
  // Declared after dir and so destroyed before it: the filesystem is unmounted before the folder
  // that holds the mount point goes, also when a fatal check returns early.
  struct Unmount {
    fs::path at;
    ~Unmount() { Shell("umount " + Quote(at)); }
  } unmount{mnt};
  // Uncompressed, 1728 pixels are 216 bytes a row, and 800 rows make 172,800 bytes, which cannot
  // fit. The small page needs 5 * 10 = 50 bytes of pixels.
  WritePbmFile(dir / "big.pbm", {NoisePage(1728, 800, 9)});
  WritePbmFile(dir / "small.pbm", {NoisePage(40, 10, 3)});
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteBytes(mnt / "big.tif", old);

  // -c none matters, since the size worked out above holds only for uncompressed data.
  RunResult r = Qfax({"-c", "none", dir / "big.pbm", mnt / "big.tif"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(ReadBytes(mnt / "big.tif") == old);

  // In a batch each failure names its output, and the other outputs are written.
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // -o names the folder; each output takes its input's name with the extension of the new kind,
    // so big.pbm goes to big.tif, where the old file already is.
    r = Qfax({"--batch", "-j", jobs, "--to", "tiff", "-c", "none", "-o", mnt, dir / "big.pbm",
              dir / "small.pbm"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("error: " + (mnt / "big.tif").string() + ": "), std::string::npos)
        << r.output;
    EXPECT_TRUE(ReadBytes(mnt / "big.tif") == old);
    EXPECT_EQ(ReadPbmFile(dir / "small.pbm").size(), 1u);
    // With two workers the small output may be written while the big one's
    // temporary file fills the disk: then it fails too, under its own name.
    if (std::string(jobs) == "2" && !fs::exists(mnt / "small.tif")) {
      EXPECT_NE(r.output.find("error: " + (mnt / "small.tif").string() + ": "), std::string::npos)
          << r.output;
      continue;
    }
    // Reading the small output back shows that the failure of the big one did not damage it.
    ASSERT_EQ(Qfax({mnt / "small.tif", dir / "back.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == ReadPbmFile(dir / "small.pbm"));
    // Removed so that the next round's test for its existence cannot be met by the file from this
    // one.
    fs::remove(mnt / "small.tif");
  }
  EXPECT_FALSE(HasTemporaryFiles(mnt));
}

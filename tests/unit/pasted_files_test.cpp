#include "pasted_files.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "scratch_dir.hpp"

namespace {

std::vector<PastedFile> read_all(const std::vector<std::string>& uris, std::size_t limit) {
  std::vector<PastedFile> files;
  const std::size_t count = read_pasted_files(
      uris, [&](const PastedFile& file) { files.push_back(file); }, limit);
  EXPECT_EQ(count, files.size());
  return files;
}

}  // namespace

void PrintTo(const PastedFile& file, std::ostream* out) {
  *out << "{" << file.name << ", " << file.outcome << ", " << file.detail.substr(0, 40) << "}";
}

TEST(PastedFiles, WhichAddressesNameALocalFile) {
  struct Row {
    const char* uri;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"file:///home/me/notes.txt", "/home/me/notes.txt"},
      {"FILE:///home/me/a.pdf", "/home/me/a.pdf"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file://LocalHost/tmp/x", "/tmp/x"},
      {"file:///tmp/two%20words%C3%A9.md", "/tmp/two words\xc3\xa9.md"},
      {"file:///tmp/%2e%2E/etc/passwd", "/tmp/../etc/passwd"},  // the kernel resolves it; nothing is gained
      {"file://otherhost/tmp/x", std::nullopt},
      {"file://localhost.evil/tmp/x", std::nullopt},
      {"file:relative/path", std::nullopt},
      {"file://", std::nullopt},
      {"https://example.com/a.pdf", std::nullopt},
      {"/tmp/plain/path", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"file:///tmp/a%4", std::nullopt},
      {"file:///tmp/a%zz", std::nullopt},
      {"file:///tmp/a?q=1", std::nullopt},
      {"file:///tmp/a#part", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uri);
    EXPECT_EQ(local_path_of_uri(r.uri), r.want);
  }
  EXPECT_EQ(local_path_of_uri(std::string("file:///tmp/a\0b", 15)), std::nullopt);
}

TEST(PastedFiles, EachFileIsReadOrToldWhyNot) {
  ScratchDir dir;
  write_file(dir / "notes.txt", "hi\n");
  write_file(dir / "big.pdf", std::string(101, 'x'));
  write_file(dir / "at limit.bin", std::string(100, '\0'));
  write_file(dir / "locked.txt", "secret");
  ASSERT_EQ(::chmod((dir / "locked.txt").c_str(), 0), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "sock";
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::symlink((dir / "notes.txt").c_str(), (dir / "link.txt").c_str()), 0);

  const std::string base = "file://" + dir.path().string() + "/";
  const std::vector<std::string> uris = {
      base + "notes.txt",  "https://example.com/page",
      base + "big.pdf",    base + "at%20limit.bin",
      base + "gone.txt",   base + "pipe",
      base + "folder",     base + "sock",
      "file:///dev/zero",  base + "link.txt",
      base + "locked.txt",
  };
  const std::vector<PastedFile> files = read_all(uris, 100);
  // Root reads a file of mode 0 all the same.
  const PastedFile locked = ::geteuid() == 0 ? PastedFile{"locked.txt", "read", "c2VjcmV0"}
                                             : PastedFile{"locked.txt", "unreadable", "Permission denied"};
  const std::vector<PastedFile> want = {
      {"notes.txt", "read", "aGkK"},
      {"big.pdf", "tooLarge", ""},
      {"at limit.bin", "read", std::string(132, 'A') + "AA=="},
      {"gone.txt", "missing", ""},
      {"pipe", "notRegular", ""},
      {"folder", "notRegular", ""},
      {"sock", "notRegular", ""},
      {"zero", "notRegular", ""},
      {"link.txt", "read", "aGkK"},
      locked,
  };
  EXPECT_EQ(files, want);
  ::close(listener);
}

TEST(PastedFiles, OnlySoManyFilesAreRead) {
  ScratchDir dir;
  write_file(dir / "a.txt", "a");
  const std::vector<std::string> uris(kMaxPastedFiles + 2, "file://" + (dir / "a.txt"));
  const std::vector<PastedFile> files = read_all(uris, 100);
  ASSERT_EQ(files.size(), kMaxPastedFiles + 2);
  EXPECT_EQ(files[kMaxPastedFiles - 1], (PastedFile{"a.txt", "read", "YQ=="}));
  EXPECT_EQ(files[kMaxPastedFiles], (PastedFile{"a.txt", "tooMany", ""}));
}

// The floor under a save of a pruned program: the least that any pass of its kind must do, timed
// beside prune by run_bench. It reads the program in 256 KiB pieces, finds every line end with
// memchr, gathers every other line (about as many bytes as prune keeps of a synthetic program)
// into a buffer that it writes a MiB at a time to a new file beside the output, flushes that,
// renames it over the output and flushes the folder. One thread; no encoding, no marker, no
// check, no backup: no prune can be faster than this on the same file.
//
//   pass_floor IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kPiece = size_t{256} << 10;
constexpr size_t kWriteAt = size_t{1} << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pass_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteAll(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) Fail("write");
    done += n;
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pass_floor IN OUT\n");
    return 2;
  }
  const std::string out = argv[2];
  const std::string temporary = out + ".floor-tmp";
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(argv[1]);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail(temporary);
  std::unique_ptr<char[]> piece(new char[2 * kPiece]);
  std::unique_ptr<char[]> kept(new char[kWriteAt + 2 * kPiece]);
  size_t held = 0;  // bytes of a line cut by the piece's end, at the piece's start
  size_t gathered = 0;
  bool keep = true;
  for (;;) {
    ssize_t n = read(in, piece.get() + held, kPiece);
    if (n < 0) Fail("read");
    const char* begin = piece.get();
    const char* end = begin + held + n;
    for (const char* line = begin;;) {
      auto* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
      if (!newline) {
        held = end - line;
        if (held > kPiece) Fail("a line longer than a piece");
        std::memmove(piece.get(), line, held);
        break;
      }
      if (keep) {
        std::memcpy(kept.get() + gathered, line, newline + 1 - line);
        gathered += newline + 1 - line;
      }
      keep = !keep;
      line = newline + 1;
    }
    if (gathered >= kWriteAt || n == 0) {
      WriteAll(fd, kept.get(), gathered);
      gathered = 0;
    }
    if (n == 0) break;
  }
  WriteAll(fd, piece.get(), held);
  if (fsync(fd) != 0 || close(fd) != 0) Fail(temporary);
  if (rename(temporary.c_str(), out.c_str()) != 0) Fail(out);
  int folder = open(FolderOf(out).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0) Fail("folder");
  close(folder);
  close(in);
  return 0;
}

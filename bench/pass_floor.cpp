// The floor under a save of a pruned program: the least that any pass of its kind must do, timed
// beside prune by run_bench. It reads the program in 256 KiB pieces, finds every line end with
// memchr, gathers every other line, or every Nth with --keep N (about as many bytes as prune
// keeps of a synthetic program of either shape: 2 for the mixed one, 7 for long runs), into a
// buffer that it writes a MiB at a time to a new file beside the output, flushes that, renames
// it over the output and flushes the folder. One thread; no encoding, no marker, no check, no
// backup: no prune can be faster than this on the same file.
//
// With --in-place it is the floor of a save in place instead: it copies the program to a backup
// beside it inside the kernel (copy_file_range), flushes that, names it without replacing and
// flushes the folder, then reads the backup in the same pieces, writes the lines it keeps over
// the program, cuts it to length, flushes it and removes the backup.
//
//   pass_floor [--keep N] IN OUT
//   pass_floor [--keep N] --in-place PROGRAM
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kPiece = size_t{256} << 10;
constexpr size_t kWriteAt = size_t{1} << 20;

// Every this many lines, one is kept.
unsigned keep_every = 2;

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

/// Reads `in` in pieces and writes every `keep_every`th line of it, from the first on, to `out`
/// at its position.
void KeepSomeLines(int in, int out) {
  std::unique_ptr<char[]> piece(new char[2 * kPiece]);
  std::unique_ptr<char[]> kept(new char[kWriteAt + 2 * kPiece]);
  size_t held = 0;  // bytes of a line cut by the piece's end, at the piece's start
  size_t gathered = 0;
  unsigned line_number = 0;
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
      if (line_number++ % keep_every == 0) {
        std::memcpy(kept.get() + gathered, line, newline + 1 - line);
        gathered += newline + 1 - line;
      }
      line = newline + 1;
    }
    if (gathered >= kWriteAt || n == 0) {
      WriteAll(out, kept.get(), gathered);
      gathered = 0;
    }
    if (n == 0) break;
  }
  WriteAll(out, piece.get(), held);
}

void FlushFolder(const std::string& path) {
  int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0) Fail("folder");
  close(folder);
}

void ByRename(const std::string& in_path, const std::string& out) {
  const std::string temporary = out + ".floor-tmp";
  int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(in_path);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail(temporary);
  KeepSomeLines(in, fd);
  if (fsync(fd) != 0 || close(fd) != 0) Fail(temporary);
  if (rename(temporary.c_str(), out.c_str()) != 0) Fail(out);
  FlushFolder(out);
  close(in);
}

void InPlace(const std::string& path) {
  const std::string temporary = path + ".floor-tmp", backup = path + ".floor-backup";
  int program = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (program < 0) Fail(path);
  int copy = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (copy < 0) Fail(temporary);
  for (ssize_t n;
       (n = copy_file_range(program, nullptr, copy, nullptr, size_t{1} << 30, 0)) != 0;) {
    if (n < 0) Fail("copy_file_range");
  }
  if (fsync(copy) != 0) Fail(temporary);
  if (link(temporary.c_str(), backup.c_str()) != 0 || unlink(temporary.c_str()) != 0) {
    Fail(backup);
  }
  FlushFolder(path);
  if (lseek(copy, 0, SEEK_SET) != 0 || lseek(program, 0, SEEK_SET) != 0) Fail("lseek");
  KeepSomeLines(copy, program);
  off_t length = lseek(program, 0, SEEK_CUR);
  if (length < 0 || ftruncate(program, length) != 0 || fsync(program) != 0) Fail(path);
  if (unlink(backup.c_str()) != 0) Fail(backup);
  close(copy);
  close(program);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--keep") {
    keep_every = static_cast<unsigned>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
    argc -= 2;
    argv += 2;
  }
  if (argc == 3 && std::string(argv[1]) == "--in-place") {
    InPlace(argv[2]);
  } else if (argc == 3) {
    ByRename(argv[1], argv[2]);
  } else {
    std::fprintf(
        stderr, "usage: pass_floor [--keep N] IN OUT | pass_floor [--keep N] --in-place PROGRAM\n");
    return 2;
  }
  return 0;
}

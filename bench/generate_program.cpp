// Writes a synthetic rotary-axis laser program:
//   generate_program [--long-runs] LINES PATH [ansi|utf8-ascii|utf8|utf16le] [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "synthetic_program.h"

// Writes one synthetic program to a file from the command line: an optional leading --long-runs
// picks the shape, then the line count, the path, an optional encoding name and an optional seed
// (1 by default) go to SyntheticProgram, whose bytes are written whole before a summary line is
// printed.
int main(int argc, char** argv) {
  SyntheticShape shape = SyntheticShape::kMixed;
  if (argc > 1 && std::strcmp(argv[1], "--long-runs") == 0) {
    shape = SyntheticShape::kLongRuns;
    // Dropping the flag keeps the positional arguments at the same indexes with or without it.
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s [--long-runs] LINES PATH [ansi|utf8-ascii|utf8|utf16le] [SEED]\n",
                 argv[0]);
    return 2;
  }
  int64_t lines = std::atoll(argv[1]);
  SyntheticEncoding encoding = SyntheticEncoding::kAnsi;
  if (argc > 3) {
    std::string name = argv[3];
    // A name that matches none of these keeps ANSI.
    if (name == "utf8-ascii") encoding = SyntheticEncoding::kUtf8Ascii;
    if (name == "utf8") encoding = SyntheticEncoding::kUtf8Comments;
    if (name == "utf16le") encoding = SyntheticEncoding::kUtf16Le;
  }
  uint32_t seed = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
  std::string program = SyntheticProgram(lines, encoding, shape, seed);
  // Binary mode writes the CR LF endings and UTF-16 bytes exactly as generated.
  std::FILE* file = std::fopen(argv[2], "wb");
  if (!file || std::fwrite(program.data(), 1, program.size(), file) != program.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%lld lines, %zu bytes, %s %s\n", static_cast<long long>(lines), program.size(),
              SyntheticEncodingName(encoding), SyntheticShapeName(shape));
  return 0;
}

// A large, realistic rotary-axis laser program for measuring the run.
#pragma once

#include <cstdint>
#include <string>

/// How the synthetic program is written down.
enum class SyntheticEncoding {
  kAnsi,          ///< Windows-1252 without a mark, German comments
  kUtf8Ascii,     ///< UTF-8 with its mark, comments in plain ASCII
  kUtf8Comments,  ///< UTF-8 with its mark, German comments
  kUtf16Le,       ///< UTF-16 little-endian with its mark, German comments
};

/// How long the runs of rotary feed moves in the laser-on sections are, which decides how much
/// of the program the pass deletes.
enum class SyntheticShape {
  kMixed,     ///< most runs short (one to five moves), a few long: about half the bytes stay
  kLongRuns,  ///< every run long (40 to 80 moves), as on a tube cut in fine rotary steps: about
              ///< a seventh of the bytes stay (half of them the comments)
};

/// A program of exactly `line_count` lines, every line ended by CR LF: contours whose laser-on
/// sections hold runs of "G01 A" feed moves of `shape`, positioning moves between them, a
/// comment on every twentieth line and a strobe section at the end. The same `seed` gives the
/// same program, whose lines differ between the encodings only in the comments' non-ASCII
/// letters.
std::string SyntheticProgram(int64_t line_count,
                             SyntheticEncoding encoding = SyntheticEncoding::kAnsi,
                             SyntheticShape shape = SyntheticShape::kMixed, uint32_t seed = 1);

/// A short name of `shape`, for tables: empty for the mixed one.
const char* SyntheticShapeName(SyntheticShape shape);

/// A short name of `encoding`, for tables.
const char* SyntheticEncodingName(SyntheticEncoding encoding);

// The pruning pass over the bytes of a program, a piece of whole lines at a time: the one walk
// that a program held whole (a single piece) and a program read in pieces both go through.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/simd.h"
#include "program/byte_ranges.h"
#include "program/line_scan.h"
#include "program/saved_lines.h"
#include "program/unit_form.h"

/// What the walk found in a piece of whole lines: the lines that go, and how those that stay
/// are written.
struct WalkedPiece {
  ByteRanges deleted;     ///< the bytes of the lines deleted, each with its ending
  size_t kept_end = 0;    ///< the end of the lines written now: the last line of a piece waits
  size_t crlf_until = 0;  ///< up to here every line of the piece ends in CR LF already
};

/// Calls `emit(std::string_view)` with the slices of `piece`'s text as the save writes them: the
/// lines up to its kept end that are not deleted, each followed by CR LF.
template <typename Emit>
void EmitKept(UnitForm form, std::string_view text, const WalkedPiece& piece, Emit emit) {
  size_t from = 0;
  piece.deleted.ForEach([&](ByteRanges::Range range) {
    EmitLines(form, text, from, range.begin, piece.crlf_until, emit);
    from = range.end;
  });
  EmitLines(form, text, from, piece.kept_end, piece.crlf_until, emit);
}

namespace piece_walk {

/// What the scan over a piece keeps: the examiner, where the lines begin to end otherwise than
/// in CR LF, and the deletions. Deletions are frequent and hard to foresee, so they are noted
/// without jumps: the range of deleted bytes that may still grow stays open, and a range that
/// closes goes to a small table whether it is the last one or not (the table only moves on when
/// it is). Held by value in the scan.
template <typename Examine>
struct DeletingScan {
  static constexpr size_t kClosed = 256;

  Examine examine;
  const char* text;
  size_t crlf_size;  // the bytes of CR LF
  size_t resume_at;  // where the first line not examined yet begins
  ByteRanges* deleted;
  size_t crlf_until = 0;
  bool all_crlf = true;
  ScannedLine previous{};
  size_t open_begin = 0, open_end = 0;
  size_t count = 0;
  ByteRanges::Range closed[kClosed] = {};

  PRUNE_INLINE void operator()(const ScannedLine& line) {
    NoteEnding(line);
    // A line examined with the piece before only becomes the line before the next one.
    if (line.begin < resume_at) [[unlikely]] {
      previous = line;
      return;
    }
    // The first line has no line before it: `previous` is then empty, and so is its range.
    bool deletes =
        examine(std::string_view(text + line.begin, line.end - line.begin), line.has_needle);
    bool starts = deletes & (previous.begin != open_end);
    closed[count] = {open_begin, open_end};
    count += starts;
    open_begin = starts ? previous.begin : open_begin;
    open_end = deletes ? previous.next : open_end;
    if (count == kClosed) [[unlikely]]
      Flush();
    previous = line;
  }

  /// Notes where the lines begin to end otherwise than in CR LF.
  PRUNE_INLINE void NoteEnding(const ScannedLine& line) {
    if (all_crlf && line.next - line.end != crlf_size) [[unlikely]] {
      all_crlf = false;
      crlf_until = line.begin;
    }
  }

  void Flush() {
    for (size_t i = 0; i < count; ++i) deleted->Add(closed[i].begin, closed[i].end);
    count = 0;
  }
};

}  // namespace piece_walk

/// The walk of the lines of a program's bytes, one piece after the other, in order: `examine`
/// (`bool(std::string_view line, bool has_needle)`, the pruning rule) is fed every line once,
/// telling whether `needle` occurs in it, and returns whether the line before it goes (never for
/// the first line). The walk holds what goes on from one piece to the next: the examiner, and the
/// last line of a piece, which the first line of the next piece decides on.
template <typename Examine>
class PieceWalk {
 public:
  /// A walk over lines of form `form`; `needle` is ASCII text in that form, empty for none.
  PieceWalk(UnitForm form, std::string needle, Examine examine)
      : form_(form), needle_(std::move(needle)), examine_(std::move(examine)) {}

  /// Walks `text`, whole lines of the program from the start of the line that the piece before
  /// kept back (see KeptBack), which `last` tells to end the program.
  WalkedPiece Walk(std::string_view text, bool last) {
    WalkedPiece piece;
    const size_t crlf_size = 2 * UnitWidth(form_);
    auto scan = ScanLinesOf(form_, text, needle_,
                            piece_walk::DeletingScan<Examine>{*examine_, text.data(), crlf_size,
                                                              resume_at_, &piece.deleted});
    scan.Flush();
    piece.deleted.Add(scan.open_begin, scan.open_end);
    examine_.emplace(std::move(scan.examine));
    kept_back_ = scan.previous;
    // The file's last line has no line after it, and stays.
    piece.kept_end = last ? text.size() : kept_back_.begin;
    piece.crlf_until = scan.all_crlf ? text.size() : scan.crlf_until;
    resume_at_ = kept_back_.next - kept_back_.begin;
    return piece;
  }

  /// Where the next piece begins, as an offset in the text of the last Walk: at its last line,
  /// which was examined but not written.
  size_t KeptBack() const { return kept_back_.begin; }

  /// Whether the next piece, whose whole lines end at `whole_lines_end`, holds a line that was
  /// not examined yet: more than the kept-back line.
  bool HasNewLine(size_t whole_lines_end) const { return whole_lines_end > resume_at_; }

 private:
  UnitForm form_;
  std::string needle_;
  std::optional<Examine> examine_;  // taken back from each scan, which holds it by value
  ScannedLine kept_back_{};
  size_t resume_at_ = 0;  // the end of the kept-back line, in the next piece
};

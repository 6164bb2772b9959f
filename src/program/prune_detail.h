// What the pruning pass needs of each form of a program, and nothing that the form's other users
// need: the first line for the marker set, ASCII text as the lines hold it, and one walk over
// the lines that deletes, in the one place where the form deletes lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/simd.h"
#include "base/text.h"
#include "program/line_list.h"
#include "program/line_scan.h"
#include "program/move_pruning.h"
#include "program/piece_walk.h"
#include "program/program_bytes.h"

namespace prune_detail {

/// The pass's view of a form of a program. Each form gives:
///   Char: the type of the items of a line;
///   SelectMarkerSet(const Form&): the marker set that its first line selects;
///   Encoded(const Form&, TextView ascii): ASCII text as its lines hold it;
///   DeletePreviousWhere(Form&, TextView needle, Examine examine): calls
///     `examine(std::basic_string_view<Char> line, bool has_needle)` for every line, in order,
///     telling whether `needle` (the move pattern) occurs in it, and deletes the line before it,
///     with its ending, where `examine` returns true (never for the first line). A call starts
///     from the lines as loaded.
template <typename Form>
struct LineWalk;

template <>
struct LineWalk<LineList> {
  using Char = char16_t;

  static const MarkerSet& SelectMarkerSet(const LineList& lines) {
    TextView first = lines.Count() > 0 ? lines.Get(0) : TextView();
    return ::SelectMarkerSet(first.size(), [&](size_t i) { return first[i]; });
  }

  static Text Encoded(const LineList&, TextView ascii) { return Text(ascii); }

  template <typename Examine>
  static void DeletePreviousWhere(LineList& lines, TextView needle, Examine examine) {
    std::vector<bool> deleted(lines.Count());
    for (int i = 0; i < lines.Count(); ++i) {
      TextView line = lines.Get(i);
      if (examine(line, line.find(needle) != TextView::npos) && i > 0) deleted[i - 1] = true;
    }
    lines.DeleteMarked(deleted);
  }
};

template <>
struct LineWalk<ProgramBytes> {
  using Char = char;

  static const MarkerSet& SelectMarkerSet(const ProgramBytes& program);

  static std::string Encoded(const ProgramBytes& program, TextView ascii);

  template <typename Examine>
  static void DeletePreviousWhere(ProgramBytes& program, TextView needle, Examine examine) {
    PieceWalk<Examine> walk(program.form_, Encoded(program, needle), std::move(examine));
    // The whole program is one piece, which ends it.
    program.walked_ = walk.Walk(program.text(), true);
  }

  /// The marker set that the first line of `text`, of form `form`, selects.
  static const MarkerSet& MarkerSetOf(std::string_view text, UnitForm form);

  /// ASCII text as lines of form `form` hold it.
  static std::string EncodedIn(UnitForm form, TextView ascii);

  /// The bytes of the first line of `text`, without its ending; empty when there is none. An odd
  /// last byte of UTF-16 is no part of it.
  static std::string_view FirstLine(std::string_view text, UnitForm form);

  /// The code unit whose bytes begin at offset `at` of `bytes`.
  static char16_t UnitAt(UnitForm form, std::string_view bytes, size_t at);

  /// FirstLine and UnitAt of a program's text.
  static std::string_view FirstLine(const ProgramBytes& program) {
    return FirstLine(program.text(), program.form_);
  }
  static char16_t UnitAt(const ProgramBytes& program, std::string_view bytes, size_t at) {
    return UnitAt(program.form_, bytes, at);
  }
};

/// The pruning rule as the walk calls it; the walk holds it by value, so that the rule's state
/// can stay in registers.
template <typename Char>
struct Examiner {
  MovePruning<Char> rule;

  /// Whether the line before `line` is deleted.
  PRUNE_INLINE bool operator()(std::basic_string_view<Char> line, bool is_move) {
    return rule.Examine(line, is_move);
  }
};

}  // namespace prune_detail

/*
 * Holds a program as its file's bytes: FromFile trims the byte-order mark and any odd last UTF-16
 * byte, and the saved content walks the same slices twice, once to sum their sizes and once to
 * write them.
 */
#include "program/program_bytes.h"

#include <cstdint>

#include "encoding/code_page.h"
#include "program/saved_lines.h"

uint64_t ProgramBytes::SavedContent::Size() const {
  uint64_t size = 0;
  program_.ForEachSlice([&](std::string_view slice) { size += slice.size(); });
  return size;
}

bool ProgramBytes::SavedContent::WriteWholeTo(const std::function<bool(Slices)>& write) const {
  Batcher batcher(write);
  program_.ForEachSlice([&](std::string_view slice) { batcher.Add(slice); });
  return batcher.Flush();
}

bool KeepsEveryByte(FileEncoding encoding) {
  return encoding != FileEncoding::kAnsi || AnsiKeepsEveryByte();
}

std::optional<ProgramBytes> ProgramBytes::FromFile(std::string file, EncodingMark mark) {
  std::string_view text = std::string_view(file).substr(mark.mark_length);
  UnitForm form = FormOf(mark.encoding);
  if (mark.encoding == FileEncoding::kUtf8 && !IsDecodableUtf8(text)) return std::nullopt;
  if (UnitWidth(form) == 2 && text.size() == 1) return std::nullopt;
  ProgramBytes program;
  program.text_begin_ = mark.mark_length;
  // Rounds the text down to whole code units: a UTF-16 file with a 2-byte mark and 7 bytes after
  // it gets text_end_ = 2 + 6 = 8.
  program.text_end_ = mark.mark_length + text.size() / UnitWidth(form) * UnitWidth(form);
  program.file_ = std::move(file);
  program.encoding_ = mark.encoding;
  program.form_ = form;
  // Before pruning, every line up to the text's end is written.
  program.walked_.kept_end = program.text().size();
  return program;
}

template <typename Emit>
void ProgramBytes::ForEachSlice(Emit emit) const {
  emit(ByteOrderMark(encoding_));
  EmitKept(form_, text(), walked_, emit);
}

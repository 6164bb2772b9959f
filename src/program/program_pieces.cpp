#include "program/program_pieces.h"

#include <algorithm>
#include <cstring>

#include "encoding/code_page.h"
#include "encoding/encoding_failures.h"
#include "program/prune_detail.h"
#include "program/saved_lines.h"

using prune_detail::Examiner;
using Walk = prune_detail::LineWalk<ProgramBytes>;

namespace {

/// The end of the last whole line of `text`, which more bytes follow: after its last line
/// break, unless that is a CR in its last code unit, which an LF may follow; 0 where there is
/// none.
size_t WholeLinesEnd(std::string_view text, UnitForm form) {
  const size_t width = UnitWidth(form);
  const size_t end = text.size() / width * width;
  for (size_t at = end; at >= width; at -= width) {
    char16_t unit = Walk::UnitAt(form, text, at - width);
    if (unit == u'\n' || (unit == u'\r' && at < end)) return at;
  }
  return 0;
}

/// The length of the longest start of UTF-8 `bytes` that ends where a code point ends, should
/// more bytes follow: before a last sequence that more bytes may complete. A sequence that no
/// byte can complete any more is left in, to fail its check.
size_t WholeCodePointsEnd(std::string_view bytes) {
  size_t back = 0;  // continuation bytes at the end
  while (back < 3 && back < bytes.size() &&
         (static_cast<uint8_t>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == bytes.size()) return bytes.size();
  const size_t lead_at = bytes.size() - 1 - back;
  return static_cast<uint8_t>(bytes[lead_at]) >= 0xC0 ? lead_at : bytes.size();
}

/// A file's bytes as the save holds them, read front to back as a load reads its file.
class HeldReader : public PieceReader {
 public:
  HeldReader(HeldBytes& held, FileStamp stamp) : held_(held), stamp_(stamp) {
    stamp_.size = held.Size();
  }
  const FileStamp& stamp() const override { return stamp_; }
  size_t Read(char* buffer, size_t room) override {
    size_t read = held_.ReadAt(position_, buffer, room);
    position_ += read;
    return read;
  }
  std::string ReadWhole() override {
    std::string bytes(static_cast<size_t>(stamp_.size), '\0');
    bytes.resize(held_.ReadAt(0, bytes.data(), bytes.size()));
    position_ = bytes.size();
    return bytes;
  }
  // The save holds the bytes: nobody changes them.
  void CheckUnchanged() const override {}
  void LetGo() override {}

 private:
  HeldBytes& held_;
  FileStamp stamp_;
  uint64_t position_ = 0;
};

/// The examiner of a program that is not pruned.
struct KeepEveryLine {
  bool operator()(std::string_view, bool) const { return false; }
};

}  // namespace

ProgramPieces::ProgramPieces(std::unique_ptr<PieceReader> reader, size_t piece_size)
    : reader_(std::move(reader)),
      // Room for the longest byte-order mark at least.
      capacity_(std::max<size_t>(piece_size, 4)),
      piece_size_(capacity_) {
  // Not cleared first: the reads write every byte that is used.
  buffer_.reset(new char[capacity_]);
  Fill();
  mark_ = DetectEncoding(std::string_view(buffer_.get(), used_));
  text_from_ = mark_.mark_length;
  form_ = FormOf(mark_.encoding);
  // A single byte after a UTF-16 mark decodes to nothing, as in the file read whole; so short a
  // file ends within the first read.
  if (at_end_ && UnitWidth(form_) == 2 && text().size() == 1) RaiseDecodeFailure();
  // The first line selects the marker set: it is read whole before the first piece goes.
  while (!at_end_ && Walk::FirstLine(text(), form_).size() ==
                         text().size() / UnitWidth(form_) * UnitWidth(form_)) {
    Fill();
  }
}

bool ProgramPieces::WriteTo(const std::function<bool(Slices)>& write) {
  if (whole_) return Whole().WriteTo(write);
  written_ = true;
  if (!prune_) return Write(write, PieceWalk(form_, {}, KeepEveryLine{}));
  const MarkerSet& markers = Walk::MarkerSetOf(text(), form_);
  MovePruning<char> rule(markers, [&](TextView ascii) { return Walk::EncodedIn(form_, ascii); });
  return Write(
      write, PieceWalk(form_, Walk::EncodedIn(form_, markers.move_pattern), Examiner<char>{rule}));
}

template <typename Examine>
bool ProgramPieces::Write(const std::function<bool(Slices)>& write, PieceWalk<Examine> walk) {
  const size_t width = UnitWidth(form_);
  Batcher batcher(write);
  batcher.Add(ByteOrderMark(mark_.encoding));
  auto add = [&batcher](std::string_view slice) { batcher.Add(slice); };
  for (;;) {
    const std::string_view all = text();
    // An odd last byte of UTF-16 is no part of the text.
    const size_t whole = at_end_ ? all.size() / width * width : WholeLinesEnd(all, form_);
    if (!at_end_ && !walk.HasNewLine(whole)) {
      Fill();
      continue;
    }
    CheckDecodes(all.substr(checked_, whole - checked_));
    checked_ = whole;
    const std::string_view lines = all.substr(0, whole);
    EmitKept(form_, lines, walk.Walk(lines, at_end_), add);
    // Before the buffer takes the next piece.
    if (!batcher.Flush()) return false;
    if (at_end_) return true;
    KeepFrom(walk.KeptBack());
    Fill();
  }
}

void ProgramPieces::CheckRest() {
  if (failed_ || whole_ || all_checked_ || !reader_->CanReadOn()) return;
  CheckDecodesToEnd();
}

void ProgramPieces::CheckDecodesToEnd() {
  if (all_checked_) return;
  // What was read and not checked yet is kept; the rest goes through the buffer after it.
  KeepFrom(checked_);
  const bool utf8 = mark_.encoding == FileEncoding::kUtf8;
  for (;;) {
    const size_t end = at_end_ || !utf8 ? used_ : WholeCodePointsEnd(text());
    CheckDecodes(text().substr(0, end));
    checked_ = end;
    if (at_end_) break;
    KeepFrom(end);
    Fill();
  }
  all_checked_ = true;
}

bool ProgramPieces::ReadsFile(const FileStamp& file) const {
  return !whole_ && reader_->stamp().volume == file.volume && reader_->stamp().file == file.file;
}

void ProgramPieces::LetGoOfSource() {
  failed_ = true;  // should it fail, that is the content's failure
  reader_->Unlock();
  failed_ = false;
}

std::unique_ptr<ContentStream> ProgramPieces::MadeFrom(HeldBytes& held) {
  if (whole_) return nullptr;
  auto made_from_held = [&] {
    auto made = std::make_unique<ProgramPieces>(
        std::make_unique<HeldReader>(held, reader_->stamp()), piece_size_);
    made->prune_ = prune_;
    return made;
  };
  // Only UTF-8 may fail to decode: it is checked whole before the save changes anything, then
  // read again for the write.
  if (mark_.encoding == FileEncoding::kUtf8) made_from_held()->CheckDecodesToEnd();
  // The file is then known to decode: what it holds besides is read by the save.
  all_checked_ = true;
  std::unique_ptr<ProgramPieces> checked = made_from_held();
  checked->all_checked_ = true;
  return checked;
}

void ProgramPieces::CheckSource() {
  if (whole_) return;  // content known whole has nothing to check
  failed_ = true;      // should the file have changed, that is the content's failure
  reader_->CheckUnchanged();
  failed_ = false;
}

FileContent& ProgramPieces::Whole() {
  if (!saved_) saved_ = SavedContentOf(WholeForm());
  return *saved_;
}

ProgramForm& ProgramPieces::WholeForm() {
  if (!whole_) {
    failed_ = true;  // should the read or the decode fail, that is the content's failure
    std::optional<ProgramForm> form = FormOfFile(reader_->ReadWhole());
    if (!form) RaiseDecodeFailure();
    if (prune_) PruneForm(*form);
    whole_ = std::move(form);
    failed_ = false;
  }
  return *whole_;
}

std::string ProgramPieces::ReadWhole() { return reader_->ReadWhole(); }

void ProgramPieces::Fill() {
  if (used_ == capacity_) {
    // A line longer than a piece: the buffer grows to hold it whole.
    std::unique_ptr<char[]> larger(new char[2 * capacity_]);
    std::memcpy(larger.get(), buffer_.get(), used_);
    buffer_ = std::move(larger);
    capacity_ *= 2;
  }
  const size_t room = capacity_ - used_;
  failed_ = true;  // should the read fail, that is the content's failure
  const size_t read = reader_->Read(buffer_.get() + used_, room);
  failed_ = false;
  used_ += read;
  at_end_ = read < room;
}

void ProgramPieces::KeepFrom(size_t from) {
  const size_t begin = text_from_ + from;
  std::memmove(buffer_.get(), buffer_.get() + begin, used_ - begin);
  used_ -= begin;
  text_from_ = 0;
  checked_ -= from;
}

void ProgramPieces::CheckDecodes(std::string_view bytes) {
  if (all_checked_) return;
  if (mark_.encoding == FileEncoding::kUtf8 && !IsDecodableUtf8(bytes)) {
    failed_ = true;
    RaiseDecodeFailure();
  }
}

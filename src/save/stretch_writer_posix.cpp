#include "save/stretch_writer_posix.h"

#include <fcntl.h>

#include <string_view>

#include "files/open_file_posix.h"
#include "files/system_calls_posix.h"

namespace {

/// Asks the system to start writing the bytes of the open file from `from` up to `to` to disk,
/// without waiting for them. Only a hint, which guarantees nothing: the flush at the end is what
/// counts and reports any failure to write, so a refused hint is no failure.
void StartWritingOut(int fd, uint64_t from, uint64_t to) {
  if (to > from) {
    os::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                        SYNC_FILE_RANGE_WRITE);
  }
}

}  // namespace

Step StretchWriter::Write(FileContent::Slices slices) {
  std::string_view front;  // what is left of a slice cut where a stretch ends
  while (!front.empty() || !slices.empty()) {
    const uint64_t end = (written_ / kStretch + 1) * kStretch;  // of the stretch being written
    Step step = Step::Done();
    if (!front.empty()) {
      std::string_view head = front.substr(0, end - written_);
      front.remove_prefix(head.size());
      step = WriteSlices(fd_, FileContent::Slices(&head, 1), &written_);
    } else {
      // The whole slices that fit into the stretch, in one go; the next one is cut.
      uint64_t room = end - written_;
      size_t count = 0;
      while (count < slices.size() && slices[count].size() <= room) room -= slices[count++].size();
      step = WriteSlices(fd_, slices.first(count), &written_);
      if (count < slices.size()) front = slices[count++];
      slices = slices.subspan(count);
    }
    if (!step.done()) return step;
    if (written_ == end) {
      StartWritingOut(fd_, end - kStretch, end);
      flush_.Request();
    }
  }
  return Step::Done();
}

Step StretchWriter::Finish() {
  StartWritingOut(fd_, written_ / kStretch * kStretch, written_);
  return flush_.Finish();
}

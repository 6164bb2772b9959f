// Writing a file that the save fills from its start a stretch at a time, with what was written
// handed to the disk while it goes on writing.
#pragma once

#include <cstdint>

#include "files/step_posix.h"
#include "save/background_flush_posix.h"
#include "save/save.h"

/// The bytes of a stretch. Measured on programs of 48 and 96 MB (the new file's flush timed in
/// runs of builds with 1, 2, 4, 8 and 16 MiB stretches, taking turns): 1 to 8 MiB all cut the
/// flush to about half, 2 MiB a little more than the others, 16 MiB less. The flushes on their
/// own thread cut the rest: on a virtual disk the flush to the host's disk took about 0.6 ms a
/// MB, which the request to start writing does not start.
inline constexpr uint64_t kStretch = uint64_t{2} << 20;

/// Writes the open file `fd` from its start on, a stretch at a time: as soon as a stretch is
/// written, the system is asked to start writing it out, and a thread of its own flushes what
/// was written (BackgroundFlush), while the writes go on with the next stretch, so that the
/// flush at the end finds the file on disk but for its last stretch. A file of less than a
/// stretch asks for no flush of its own: the flush at the end comes right after.
class StretchWriter {
 public:
  explicit StretchWriter(int fd) : fd_(fd), flush_(fd) {}

  /// Writes `slices` where the bytes written so far end (the descriptor's position). Failed
  /// where a write fails.
  Step Write(FileContent::Slices slices);

  /// Hands the last, shorter stretch to the disk too and waits for the flushes asked for;
  /// failed with the error of the first that failed.
  Step Finish();

  /// The bytes that reached the file.
  uint64_t written() const { return written_; }

 private:
  const int fd_;
  uint64_t written_ = 0;
  BackgroundFlush flush_;
};

// The save's whole interface: the content that it writes, as the slices it lies in, and the one
// call that makes it a file's whole content, all or nothing; one implementation per platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/text.h"
#include "files/file_stamp.h"

class FileContent;

/// The bytes of a file as the save holds them, to be read at any offset: where the save writes
/// over the file that content is made from, the content reads these instead (the save's backup
/// of the old content, or that content held in memory where no backup could be made).
class HeldBytes {
 public:
  virtual ~HeldBytes() = default;
  /// The number of bytes.
  virtual uint64_t Size() const = 0;
  /// Reads the bytes from `offset` on into `buffer`, up to `room`, and gives their number: less
  /// than `room` only at the end. Where the bytes cannot be read, raises what the save that
  /// holds them catches (no failure of the content's making).
  virtual size_t ReadAt(uint64_t offset, char* buffer, size_t room) = 0;
};

/// The bytes that a save writes, handed over in order as slices (views of bytes where they lie),
/// a batch of slices at a time (as many as one gathered write takes), so that they can be
/// written from where they lie without first being gathered into one buffer. Content of this
/// kind may be made while it is written (a program pruned a piece at a time as it is read), and
/// is then used up: it is a stream, handed over once, which is why a save takes it as one that
/// it may change. Where the save writes over the file that it is made from, it makes the
/// content again from the bytes that it holds (MadeFrom), or takes it whole (Whole).
class ContentStream {
 public:
  using Slices = std::span<const std::string_view>;
  virtual ~ContentStream() = default;
  /// Hands every slice to `write`, in order, a batch at a time, and stops as soon as `write`
  /// returns false. Tells whether every batch was written. A slice stays valid only until
  /// `write` returns. May raise a failure of its own making (content that cannot be made); the
  /// save then leaves everything as it was.
  virtual bool WriteTo(const std::function<bool(Slices)>& write) = 0;
  /// Raises a failure of its own where what WriteTo handed over no longer stands for what it was
  /// made from: content read from a file while it was written checks that nobody changed that
  /// file meanwhile. The save calls it after the content is written and flushed, right before
  /// the new file takes its name. Content held whole has nothing to check.
  virtual void CheckSource() {}
  /// Whether the content is made from the file `file` (by its volume and number) while it is
  /// written: a save that writes over that file itself then lets go of it (LetGoOfSource) and
  /// makes the content again from the old bytes that it holds (MadeFrom).
  virtual bool ReadsFile(const FileStamp& file) const {
    (void)file;
    return false;
  }
  /// Lets go of what keeps others from writing the file that the content reads (a lock, a
  /// handle that shares no writes), for a save that is about to hold that file alone. May raise
  /// a failure of its own making, before the save changes anything.
  virtual void LetGoOfSource() {}
  /// The same content, made again from `held`, which holds the bytes of the file that it reads
  /// (ReadsFile), for a save that writes over that file. Raises the failures of the content's own
  /// making for the whole file here, before the save changes anything; the content made reads
  /// `held` while it is written.
  virtual std::unique_ptr<ContentStream> MadeFrom(HeldBytes& held) = 0;
  /// The number of bytes that WriteTo hands over, where it is known before.
  virtual std::optional<uint64_t> KnownSize() const { return std::nullopt; }
  /// About as many bytes as WriteTo hands over, where it can be told before: the room that a
  /// save reserves for it. The known size where there is one.
  virtual std::optional<uint64_t> LikelySize() const { return KnownSize(); }
  /// The same content known whole, which the save takes where it writes the file in place (the
  /// old content cannot be overwritten while it is still being read). Content held whole is
  /// that already; content made from a file while it is written reads the file again whole. May
  /// raise a failure of its own making, as WriteTo may.
  virtual FileContent& Whole() = 0;
};

/// Content that is known whole before it is written: its size can be told, and it can be
/// handed over as often as a save needs, which leaves it unchanged (WriteWholeTo).
class FileContent : public ContentStream {
 public:
  /// The number of bytes in all slices together.
  virtual uint64_t Size() const = 0;
  /// Hands every slice to `write` as WriteTo does; as often as asked.
  virtual bool WriteWholeTo(const std::function<bool(Slices)>& write) const = 0;
  bool WriteTo(const std::function<bool(Slices)>& write) final { return WriteWholeTo(write); }
  FileContent& Whole() override { return *this; }
  std::optional<uint64_t> KnownSize() const override { return Size(); }
  std::unique_ptr<ContentStream> MadeFrom(HeldBytes&) override { return nullptr; }
};

/// Content that lies in one slice.
class ContiguousContent : public FileContent {
 public:
  explicit ContiguousContent(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool WriteWholeTo(const std::function<bool(Slices)>& write) const override {
    return write(Slices(&bytes_, 1));
  }

 private:
  std::string_view bytes_;
};

/// Makes `content` the whole content of the file at `path`, all or nothing, by one of two ways:
/// - replace by rename: the bytes go to a new file beside it, which is flushed, given all that
///   the old file has, and renamed over it;
/// - write in place, where a new file would not keep everything: the old content goes to a
///   backup file first (beside it, else in the user's own state folder), then the file itself
///   is overwritten with the content (made again from the old content where it is made from
///   that file, ContentStream::MadeFrom, or known whole, ContentStream::Whole) and flushed, then
///   the backup goes.
/// Where `loaded` is given, the file is the one loaded, and it must still be in that state right
/// before its first change, else nothing is written (someone else wrote it since it was loaded).
/// Where it is not given, the file is one of the run's own making (the test output): where
/// somebody else has put it in a shared folder first, it is not written. A file not there yet is
/// created asking for `new_file_permissions` (the program's own) and the owner's write
/// permission, where the platform has them; the umask or the folder's inherited access list
/// narrow them, as for any new file. Raises the create failure when the file cannot be created
/// or replaced or was changed meanwhile, and the write failure when the bytes cannot be
/// written; on any failure the file at `path` is exactly as it was, or, when not even the old
/// content could be written back, the failure says so and names the backup that holds it. Where
/// the new content is in place but the system cannot say that it is on disk, the write failure
/// says that the file holds the new content. A failure that the content raises leaves
/// everything as it was and goes on to the caller.
void ReplaceWholeFile(const Text& path, ContentStream& content, const FileStamp* loaded = nullptr,
                      uint32_t new_file_permissions = 0666);

/// ReplaceWholeFile with content made for this one save.
inline void ReplaceWholeFile(const Text& path, ContentStream&& content,
                             const FileStamp* loaded = nullptr,
                             uint32_t new_file_permissions = 0666) {
  ReplaceWholeFile(path, content, loaded, new_file_permissions);
}

/// ReplaceWholeFile with content that lies in one slice.
inline void ReplaceWholeFile(const Text& path, std::string_view content,
                             const FileStamp* loaded = nullptr,
                             uint32_t new_file_permissions = 0666) {
  ReplaceWholeFile(path, ContiguousContent(content), loaded, new_file_permissions);
}

// Reading a file on Windows, whole or a piece at a time, while others may read it but not write
// it. The save holds the program without sharing from its first check to its last write, so a
// reader lets go of the program after the load's reads and opens it again only where more of it
// is read later, checking that it is still the file opened, in the same state. Every call that
// can fail goes through the seam in system_calls_win32.h.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/messages.h"
#include "base/wide_win32.h"
#include "files/file_failures.h"
#include "files/open_file_win32.h"
#include "files/read.h"
#include "files/system_path_win32.h"

namespace {

/// Opens the file at `path` for reading, while others may read it but not write it.
Found<HANDLE> OpenShared(const Text& path) {
  HANDLE file = os::CreateFileW(Wide(SystemPath(path).value), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return {file != INVALID_HANDLE_VALUE ? Step::Done() : Step::Failed(GetLastError()), file};
}

/// The state of the open file; failed where the system cannot tell it.
Found<FileStamp> StateOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!os::GetFileInformationByHandle(file, &information)) {
    return {Step::Failed(GetLastError()), FileStamp()};
  }
  return {Step::Done(), StampOf(file, information)};
}

/// A regular file opened for reading, as a load opens it.
class WindowsPieceReader : public PieceReader {
 public:
  /// Opens the file at `path`; raises the open failure, or "EReadError" where it has no size or
  /// is too large.
  explicit WindowsPieceReader(const Text& path) : path_(path) {
    const Found<HANDLE> opened = OpenShared(path);
    file_.Reset(opened.value);
    if (!opened.step.done()) RaiseOpenFailure(path, ErrorText(opened.step.error()));
    const Found<FileStamp> state = StateOf(file_.get());
    if (!state.step.done()) RaiseOpenFailure(path, ErrorText(state.step.error()));
    stamp_ = state.value;
    const Found<int64_t> remaining = RemainingSize(file_.get());
    if (!remaining.step.done()) RaiseReadFailure();
    if (remaining.value >= kMaxFileSize) RaiseTooLargeFailure(path);
    size_ = static_cast<size_t>(remaining.value);
  }

  const FileStamp& stamp() const override { return stamp_; }

  size_t Read(char* buffer, size_t room) override {
    Resume();
    const size_t size = std::min(room, size_ - position_);
    if (!ReadAllAt(file_.get(), position_, buffer, size).done()) RaiseReadFailure();
    position_ += size;
    return size;
  }

  std::string ReadWhole() override {
    Resume();
    std::string bytes(size_, '\0');
    if (!ReadAllAt(file_.get(), 0, bytes.data(), size_).done()) RaiseReadFailure();
    position_ = size_;
    file_.Reset(INVALID_HANDLE_VALUE);
    let_go_ = false;
    return bytes;
  }

  void CheckUnchanged() const override {
    // While the reader holds the file, nobody may write, rename or remove it: it was checked
    // when it was opened.
    if (file_.valid()) return;
    Handle file(os::CreateFileW(Wide(SystemPath(path_).value), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) RaiseCreateFailure(path_, kChangedMeanwhileReason);
      RaiseCreateFailure(path_, ErrorText(error));
    }
    const Found<FileStamp> now = StateOf(file.get());
    if (!now.step.done()) RaiseCreateFailure(path_, ErrorText(now.step.error()));
    if (now.value != stamp_) RaiseCreateFailure(path_, kChangedMeanwhileReason);
  }

  void LetGo() override {
    file_.Reset(INVALID_HANDLE_VALUE);
    let_go_ = true;
  }

  bool CanReadOn() override {
    if (file_.valid()) return true;
    return let_go_ && OpenAgain().value;
  }

 private:
  /// Opens the file again where the reader let go of it: failed where it cannot be opened or
  /// its state cannot be told, done with the file held where it is still the file opened, in
  /// the same state, and with nothing held where not.
  Found<bool> OpenAgain() {
    const Found<HANDLE> opened = OpenShared(path_);
    file_.Reset(opened.value);
    if (!opened.step.done()) return {opened.step, false};
    const Found<FileStamp> now = StateOf(file_.get());
    const bool same = now.step.done() && now.value == stamp_;
    if (!same) file_.Reset(INVALID_HANDLE_VALUE);
    return {now.step, same};
  }

  /// Makes sure that the reader holds the file, opened again where it let go of it; raises as
  /// LetGo says, and "EReadError" after ReadWhole.
  void Resume() {
    if (file_.valid()) return;
    if (!let_go_) RaiseReadFailure();
    const Found<bool> opened = OpenAgain();
    if (!opened.step.done()) RaiseReadFailure();
    if (!opened.value) RaiseCreateFailure(path_, kChangedMeanwhileReason);
  }

  Text path_;
  Handle file_;
  FileStamp stamp_;
  size_t size_ = 0;
  size_t position_ = 0;
  bool let_go_ = false;  // whether the file was closed to be opened again
};

}  // namespace

std::unique_ptr<PieceReader> OpenInPieces(const Text& path) {
  return std::make_unique<WindowsPieceReader>(path);
}

std::string ReadWholeFile(const Text& path, FileStamp* stamp) {
  WindowsPieceReader reader(path);
  if (stamp) *stamp = reader.stamp();
  return reader.ReadWhole();
}

// The way in place on Windows: where a new file could not keep everything (further links, named
// streams, compression, an owner that this user cannot give, a label of its own) or no room is
// left for a second copy, the file is written in place, its old content copied to a backup file
// a piece at a time and kept there until the new is on disk; the new content is made from the
// backup while it is written. Every call that can fail goes through the seam in
// system_calls_win32.h.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/path.h"
#include "base/wide_win32.h"
#include "files/system_path_win32.h"
#include "save/backup_name.h"
#include "save/steps_win32.h"
#include "save/ways_win32.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The backup

/// The user's own folder for backups that cannot lie beside the program, in the long form with
/// its trailing backslash: %LOCALAPPDATA%\prune\, made where missing. Empty where there is none.
Text StateFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = os::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(),
                                               static_cast<DWORD>(buffer.size()));
    if (length == 0) return Text();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  Text folder = SystemPath(TextFromWide(buffer.data(), buffer.size()) + u"\\prune").value;
  if (folder.empty()) return Text();
  if (!os::CreateDirectoryW(Wide(folder), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Text();
  }
  return folder + u"\\";
}

/// Gives the backup, written and flushed, the first of its names that is free in `folder`: never
/// the name of a file that is there already, since an earlier run's backup may be the only whole
/// copy of a program. The rename is flushed in turn. False where it keeps its own name. Renamed
/// through its handle only: the backup goes through that handle later, and a handle need not
/// follow a file renamed by its name (under Wine it does not).
bool NameBackup(const Text& folder, TextView name, NewFile* backup) {
  constexpr int kAttempts = 100;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Text named = folder + BackupName<char16_t>(name, attempt);
    if (Step renamed = RenameTo(*backup, named, false, false); !renamed.done()) {
      DWORD error = renamed.error();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      if (RenamedAllTheSame(*backup, named) != AllTheSame::kRenamed) return false;
    }
    backup->Renamed(named);
    // NTFS writes the rename with the flush; where the flush fails, the backup is whole all the
    // same, and its name may only not outlast a cut.
    os::FlushFileBuffers(backup->get());
    return true;
  }
  return false;
}

/// Makes `backup` a file in `folder` holding `old`, that nobody may read who may not read the
/// program: it gets the program's access list `access`, protected from the folder's. Written and
/// flushed under a temporary name of its own, and only then given a backup's name, so that a
/// backup's name only ever holds a whole old program. False where none can be written there;
/// raises HeldReadFailed where `old` cannot be read.
bool BackupIn(const Text& folder, TextView name, HeldBytes& old, PACL access, NewFile* backup) {
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, access, FALSE);
  SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES security = {sizeof security, &descriptor, FALSE};
  if (!CreateBeside(folder, backup, &security).done()) return false;
  if (!CopyTo(backup->get(), old).done() || !os::FlushFileBuffers(backup->get())) {
    backup->Discard();
    return false;
  }
  // Whole and on disk: where it cannot take a backup's name, it stays under its own until the
  // program's new content is on disk, which is never worse than no backup at all.
  NameBackup(folder, name, backup);
  return true;
}

/// A whole copy of the old content of the open file at `target`, on disk before its first byte
/// changes: beside it, else in the user's state folder. None where it can be made nowhere (the
/// file is then written in place all the same) or where the program's access list cannot be read
/// (a backup could then be read by more people than the program). Raises HeldReadFailed where
/// `old` cannot be read.
void MakeBackup(HANDLE file, const Text& target, HeldBytes& old, NewFile* backup) {
  PACL access = nullptr;
  LocalMemory descriptor;
  if (os::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &access, nullptr, descriptor.out()) != ERROR_SUCCESS) {
    return;
  }
  TextView name = NamePart(target, u"\\");
  if (BackupIn(FolderOf(target), name, old, access, backup)) return;
  Text state = StateFolder();
  if (!state.empty()) BackupIn(state, name, old, access, backup);
}

// ---------------------------------------------------------------------------------------------
// Overwriting

/// Makes the open file `old` again and flushes it; false when it cannot, also where `old`
/// cannot be read.
bool Restore(HANDLE file, HeldBytes& old) {
  try {
    return CopyTo(file, old).done() && SetLength(file, static_cast<int64_t>(old.Size())).done() &&
           os::FlushFileBuffers(file);
  } catch (const HeldReadFailed&) {
    return false;
  }
}

/// Writes the content into the open file, whose old content is `old`. The new length, where it
/// is known, is reserved first, so that a full disk shows before any of its bytes change; should
/// a write still fail (a longer content made while written runs out of room), the old bytes are
/// written back and the old length restored. So they are where the content raises a failure of
/// its own, which goes on.
SaveOutcome Overwrite(HANDLE file, HeldBytes& old, ContentStream& content) {
  const int64_t old_size = static_cast<int64_t>(old.Size());
  // Content made while it is written has no size known before: it reserves nothing.
  const int64_t new_size = static_cast<int64_t>(content.KnownSize().value_or(0));
  if (Step reserved = new_size > old_size ? SetLength(file, new_size) : Step::Done();
      !reserved.done()) {
    // The reservation may have taken effect before it failed: the old length goes back to disk.
    if (!SetLength(file, old_size).done() || !os::FlushFileBuffers(file)) {
      return Failed(SaveOutcome::kRestoreFailed);
    }
    return Failed(SaveOutcome::kWriteFailed, reserved.error());
  }
  uint64_t written = 0;
  Step step = Step::Done();
  try {
    step = WriteContent(file, content, &written);
    if (step.done()) content.CheckSource();
  } catch (const HeldReadFailed& failed) {
    step = Step::Failed(failed.error);
  } catch (const Failure&) {
    if (!Restore(file, old)) return Failed(SaveOutcome::kRestoreFailed);
    throw;
  }
  if (step.done() && SetLength(file, static_cast<int64_t>(written)).done() &&
      os::FlushFileBuffers(file)) {
    return SaveOutcome();
  }
  return Failed(Restore(file, old) ? SaveOutcome::kWriteFailed : SaveOutcome::kRestoreFailed);
}

/// The old content of the open file, `size` bytes, read whole into memory: the last resort where
/// no backup could be made. Failed where it cannot be read.
Found<std::string> ReadOld(HANDLE file, int64_t size) {
  std::string old(static_cast<size_t>(size), '\0');
  const Step read = ReadAllAt(file, 0, old.data(), old.size());
  return {read, std::move(old)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The way in place

SaveOutcome WriteInPlace(HANDLE file, const Text& target, ContentStream& content,
                         bool made_from_it) {
  if (Step moved = MoveTo(file, 0); !moved.done()) {
    return Failed(SaveOutcome::kCreateFailed, moved.error());
  }
  const Found<int64_t> old_size = RemainingSize(file);
  if (!old_size.step.done()) return Failed(SaveOutcome::kCreateFailed, old_size.step.error());
  if (old_size.value >= kMaxFileSize) {
    return Failed(SaveOutcome::kCreateFailed, ERROR_FILE_TOO_LARGE);
  }
  HeldFile program(file, static_cast<uint64_t>(old_size.value));
  NewFile backup;
  std::unique_ptr<HeldBytes> old;
  try {
    MakeBackup(file, target, program, &backup);
  } catch (const HeldReadFailed& failed) {
    return Failed(SaveOutcome::kCreateFailed, failed.error);
  }
  if (backup.get() != INVALID_HANDLE_VALUE) {
    old = std::make_unique<HeldFile>(backup.get(), program.Size());
  } else {
    Found<std::string> read = ReadOld(file, old_size.value);
    if (!read.step.done()) return Failed(SaveOutcome::kCreateFailed, read.step.error());
    old = std::make_unique<HeldInMemory>(std::move(read.value));
  }
  // Content made from the file reads the old content where it is kept: the file itself is
  // overwritten. A content of UTF-8 is checked to decode here, before anything changes.
  std::unique_ptr<ContentStream> made;
  try {
    if (made_from_it) made = content.MadeFrom(*old);
  } catch (const HeldReadFailed& failed) {
    return Failed(SaveOutcome::kCreateFailed, failed.error);
  }
  SaveOutcome outcome = Overwrite(file, *old, made ? *made : content);
  if (outcome.kind == SaveOutcome::kRestoreFailed && backup.get() != INVALID_HANDLE_VALUE) {
    outcome.backup = WithoutLongPrefix(backup.path());
    backup.Keep();
  }
  return outcome;
}

// The ways of the save on Windows, between which the save chooses (save_win32.cpp).
#pragma once

#include <windows.h>

#include "base/text.h"
#include "files/file_failures.h"
#include "files/file_stamp.h"
#include "files/open_file_win32.h"
#include "save/save.h"

/// The file that is there, open for the save, shared with nobody.
struct Existing {
  Handle file;
  BY_HANDLE_FILE_INFORMATION information = {};
  FileStamp stamp;
};

/// How the way by rename ended: with the save's outcome, or with nothing changed and the file
/// to be written in place instead.
struct Renamed {
  bool in_place = false;
  SaveOutcome outcome;  ///< where not `in_place`
  /// Where `in_place`: whether the content given was handed over (it is handed over once, and
  /// must be taken whole to be written again).
  bool handed_over = false;
};

/// Whether a new file can be given everything that the open file has: it has no further names,
/// no attributes but those a new file takes, no named streams and no label of its own.
bool NewFileCanKeepAll(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information);

/// The new content goes to a new file beside `target`, which is given the old file's security,
/// attributes and creation time before its first byte, is written and flushed, and then takes
/// the old file's name in one step: a run ended at any moment leaves the old content or the new
/// under the name, never a mix and never nothing. Hands over to the way in place, with nothing
/// changed, where the new file cannot be given all that, there is no room for a second copy, or
/// it cannot be put in place; the existing file may then have been let go. Where `made_from_it`,
/// the content is made from the existing file: it is made again (ContentStream::MadeFrom) to
/// read it through the save's own handle. Content read from another file is checked to stand
/// for it (ContentStream::CheckSource) before the rename.
Renamed ReplaceByRename(Existing& existing, const Text& target, ContentStream& content,
                        bool made_from_it);

/// Makes the file at `target`, which is not there yet, with the content: written under a name of
/// its own beside it and renamed once complete, so that nothing bears the name before the whole
/// result; where no file can be made or renamed there, written where it is to go. The create
/// failure when it cannot be made and the write failure when the content cannot be written; a
/// file not completely written goes with its handle. The content is handed over once; it is
/// checked to stand for the file it is read from (ContentStream::CheckSource) before the new
/// file takes its name.
SaveOutcome CreateNew(const Text& target, ContentStream& content);

/// Writes the content into the open existing file at `target` itself, which keeps everything it
/// has. The old content goes to a backup first, copied a piece at a time, which stays only where
/// it is the one whole copy left, and the failure then names it; where no backup can be made,
/// the old content is held in memory. Where `made_from_it`, the content is made from the
/// existing file: it is made again from the backup, or from the old content in memory
/// (ContentStream::MadeFrom). A failure that the content raises while it is written leaves the
/// file as it was and goes on to the caller.
SaveOutcome WriteInPlace(HANDLE file, const Text& target, ContentStream& content,
                         bool made_from_it);

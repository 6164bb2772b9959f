// On Windows a large program is read, pruned and written a piece at a time on every way of the
// save: by rename and in place through the save's own handles, as a new .tap through the load's.
// It saves the bytes, raises the failure and leaves the files of the program read whole, and no
// request reads a large program whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/wide_win32.h"
#include "files/system_calls_win32.h"
#include "program/program_file.h"
#include "testing/random_program.h"
#include "testing/save_files_win32.h"
#include "testing/test_support.h"

namespace {

using namespace std::string_literals;

/// What a run left: its failure (an empty kind where none) and every file in its folder.
struct Outcome {
  std::string failure;
  std::vector<std::pair<std::string, std::string>> files;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "failure " << testing::PrintToString(outcome.failure);
  for (const auto& [name, bytes] : outcome.files) *out << "\n  " << name << ": " << bytes.size();
}

/// Where a run saves: a new .tap; the program itself by rename and in place; a .tap that is
/// there, by rename, in place, and where the disk has room for only a few pieces of a file of
/// the save's own (the way by rename hands over to the way in place after it wrote some).
enum class Target {
  kNewTap,
  kProgramByRename,
  kProgramInPlace,
  kTapByRename,
  kTapInPlace,
  kTapWithoutRoom
};
const Target kTargets[] = {Target::kNewTap,      Target::kProgramByRename, Target::kProgramInPlace,
                           Target::kTapByRename, Target::kTapInPlace,      Target::kTapWithoutRoom};

/// The bytes that the files of the save's own may still take.
DWORD room_left = 0;

/// WriteFile where the disk has room for `room_left` bytes of the save's own files.
BOOL LittleRoomForTheSavesOwn(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                              LPOVERLAPPED overlapped) {
  if (MadeBySave(file)) {
    if (size > room_left) {
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    room_left -= size;
  }
  return WriteFile(file, buffer, size, done, overlapped);
}

/// Makes the files that `target` starts from beside part.nc.
void SetUp(const TempFolder& folder, Target target) {
  // A second link keeps a rename from keeping everything: the save then goes in place.
  auto link = [&](const char* name, const char* to) {
    EXPECT_TRUE(CreateHardLinkW(Wide(folder.PathOf(name)), Wide(folder.PathOf(to)), nullptr));
  };
  if (target == Target::kProgramInPlace) link("other.nc", "part.nc");
  if (target >= Target::kTapByRename) folder.Write("part.tap", "old tap\r\n");
  if (target == Target::kTapInPlace) link("other.tap", "part.tap");
}

/// Loads `file` as part.nc, prunes it and saves it to `target`, loading a file larger than
/// `piece_size` bytes in pieces of that size; `between` runs between the load and the save.
Outcome LoadPruneAndSave(
    const std::string& file, size_t piece_size, Target target,
    const std::function<void(TempFolder&)>& between = [](TempFolder&) {}) {
  TempFolder folder;
  folder.Write("part.nc", file);
  SetUp(folder, target);
  const bool over_program = target == Target::kProgramByRename || target == Target::kProgramInPlace;
  auto* system_write = os::WriteFile;
  Outcome outcome;
  try {
    ProgramFile program(piece_size);
    program.Load(folder.PathOf("part.nc"));
    program.Prune();
    between(folder);
    room_left = 200;
    if (target == Target::kTapWithoutRoom) os::WriteFile = LittleRoomForTheSavesOwn;
    program.Save(folder.PathOf(over_program ? "part.nc" : "part.tap"));
  } catch (const Failure& failure) {
    outcome.failure = failure.kind;
  }
  os::WriteFile = system_write;
  for (const std::string& name : folder.Names()) outcome.files.push_back({name, folder.Read(name)});
  return outcome;
}

TEST(ProgramPiecesWin32Test, SavesWhatTheWholeProgramSavesOnEveryWay) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "G01 A" + std::to_string(i) + "\r\nG00 X1\nG01 A2\r\n";
  const std::string files[] = {
      "ActivateStrobeModule\r\n" + lines,
      "\xEF\xBB\xBF" + lines + "N1 (L\xC3\xA4nge \xE2\x82\xAC)\r\n" + lines,
      // Ill-formed UTF-8 in the last piece: the failure of the load, nothing written.
      "\xEF\xBB\xBF" + lines + "G01 A2 \xE2\x82\r\n",
      "\xEF\xBB\xBF" + lines + "\xC3",
      "\xFF\xFE"
      "G\0"
      "0\0"
      "1\0 \0A\0"
      "1\0\r\0\n\0"s +
          std::string(300, 'x'),
  };
  for (const std::string& file : files) {
    for (Target target : kTargets) {
      const Outcome whole = LoadPruneAndSave(file, file.size(), target);
      for (size_t piece_size : {5, 64}) {
        EXPECT_EQ(LoadPruneAndSave(file, piece_size, target), whole)
            << testing::PrintToString(file.substr(0, 40)) << " in pieces of " << piece_size
            << ", target " << static_cast<int>(target);
      }
    }
  }
}

TEST(ProgramPiecesWin32Test, RandomProgramsSaveAsTheyDoWhole) {
  std::mt19937 random(29);
  for (int i = 0; i < 60; ++i) {
    const std::string file = RandomProgramFile(random, static_cast<FileEncoding>(random() % 4));
    const Target target = kTargets[random() % std::size(kTargets)];
    const size_t piece_size = 1 + random() % 40;
    EXPECT_EQ(LoadPruneAndSave(file, piece_size, target),
              LoadPruneAndSave(file, file.size(), target))
        << testing::PrintToString(file) << " in pieces of " << piece_size << ", target "
        << static_cast<int>(target);
  }
}

TEST(ProgramPiecesWin32Test, AProgramChangedAfterItsLoadIsNotSavedAnywhere) {
  std::string file;
  for (int i = 0; i < 100; ++i) file += "G01 A" + std::to_string(i) + "\r\n";
  const std::string changed = "changed by another program\r\n";
  for (Target target : {Target::kNewTap, Target::kProgramByRename, Target::kProgramInPlace}) {
    SCOPED_TRACE(static_cast<int>(target));
    const Outcome outcome = LoadPruneAndSave(
        file, 64, target, [&](TempFolder& folder) { folder.Write("part.nc", changed); });
    EXPECT_EQ(outcome.failure, "EFCreateError");
    std::vector<std::pair<std::string, std::string>> files = {{"part.nc", changed}};
    if (target == Target::kProgramInPlace) files.insert(files.begin(), {"other.nc", changed});
    EXPECT_EQ(outcome.files, files);
  }
}

/// The sizes of the read requests of a run, and whether a write came between two of them.
std::vector<DWORD> reads;
bool read_after_a_write = false;
bool wrote = false;

BOOL RecordingReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done,
                       LPOVERLAPPED overlapped) {
  reads.push_back(size);
  read_after_a_write |= wrote;
  return ReadFile(file, buffer, size, done, overlapped);
}

BOOL RecordingWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                        LPOVERLAPPED overlapped) {
  wrote = true;
  return WriteFile(file, buffer, size, done, overlapped);
}

TEST(ProgramPiecesWin32Test, NoRequestReadsALargeProgramWholeOnAnyWay) {
  std::string file;
  // Nothing to prune: a move of the A axis and one of the X axis by turns.
  for (int i = 0; i < 300000; ++i) file += "G01 A" + std::to_string(i % 1000) + "\r\nG00 X1\r\n";
  ASSERT_GT(file.size(), size_t{4} << 20);
  for (Target target : {Target::kNewTap, Target::kProgramByRename, Target::kProgramInPlace}) {
    SCOPED_TRACE(static_cast<int>(target));
    reads.clear();
    wrote = read_after_a_write = false;
    auto* system_read = os::ReadFile;
    auto* system_write = os::WriteFile;
    os::ReadFile = RecordingReadFile;
    os::WriteFile = RecordingWriteFile;
    const Outcome outcome = LoadPruneAndSave(file, kPieceSize, target);
    os::ReadFile = system_read;
    os::WriteFile = system_write;
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.files.back().second, file) << "nothing to prune";
    EXPECT_LE(*std::max_element(reads.begin(), reads.end()), DWORD{1} << 20);
    EXPECT_TRUE(read_after_a_write) << "read whole before the first write";
  }
}

}  // namespace

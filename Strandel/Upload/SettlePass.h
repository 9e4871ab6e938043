// One pass of the settle of a study received while no account was known (StudySettle.cpp): the
// objects that lines of its intake journal name, or, for lines a journal lost, that its records
// name, each with the UIDs and the file the account gives it.
//
// A pass is whole or nothing. Every new file is written whole into a folder of the settle's own
// first; only once all of them are written do they take their names, are journalled under the
// account's studies (one write per study) and flushed, and only then do the old files and lines
// go. A pass that cannot write one of them (a full disk) leaves nothing of itself behind: the study
// waits whole for the next settle. Whatever a run's end leaves in the settle's folder goes when the
// next settle begins (settles run one at a time, on the reload thread).
//
// Whatever state an object is in, the study goes on without holding it back or losing it: an
// intact object is written anew under the account's UIDs (the maker's own cloud objects keep
// theirs, and their bytes); a damaged one (cut, emptied, unreadable) goes under its new name as it
// is, for the queue to set aside and name on the study's row as it does any damaged object; one
// whose file is gone, or a folder in its place, is journalled under its new name all the same, so
// that the row names it missing. A resent copy of either takes its place and completes the study.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Strandel/AccountUids.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

class LSettlePass {
 public:
  struct Folders {
    WideString root;     // the folder without an account, where the study's records lie
    WideString account;  // the account's queue folder
    WideString dicom;    // the account's dicom folder, where the new objects go
  };
  // taken: the old files earlier passes of the same settle took (a resent object has a line per
  // copy: it is settled once).
  LSettlePass(WideString study, WideString suffix, Folders folders, int32_t currentYear, const std::set<WideString>& taken);
  ~LSettlePass();
  LSettlePass(const LSettlePass&) = delete;
  LSettlePass& operator=(const LSettlePass&) = delete;

  // The object of a line of the old study's journal in folder. Lines of the account's folder count
  // only while they keep the UIDs before the account's step. False (and a failure, when the line
  // names an object whose account UIDs cannot be told) for a line that is not the pass's.
  bool TakeLine(const AnsiString& text, const WideString& folder);
  // An object the old records name that no journal line does: its line is read from the object
  // itself. One that cannot be read is not taken: the study is held, the failure names it.
  bool TakeRecorded(const WideString& file, int32_t uploadMode);
  bool Empty() const { return objects_.empty(); }
  // Removes what a settle that a run's end cut short left in the settle's folder of the account's
  // dicom folder; before a settle begins.
  static void ClearUnfinished(const WideString& dicomFolder);
  // Why the study cannot be settled now; empty when it can.
  const WideString& Failure() const { return failure_; }

  // Writes the new objects and journals them under the account's studies, all of them flushed;
  // false (Failure) when one cannot be: nothing of the pass is then left.
  bool Store();
  // The old files and lines go (after Store).
  void Forget();

  // What the list hears, once the pass is stored: each object's line under its account UIDs.
  std::vector<AnsiString> Announced() const;
  // The account's studies the objects go to (known once taken, stored or not).
  const std::set<WideString>& Studies() const { return studies_; }
  // The old files this pass took.
  std::set<WideString> OldFiles() const;

 private:
  // How an object goes: its file written (anew under the account's UIDs, or as it is), its line
  // alone (its file is there already, or gone), or neither (the account has it already).
  enum class Carry { kWrite, kLineOnly, kForgetOnly };
  struct Object {
    AnsiString line;     // under the account's UIDs
    WideString folder;   // of the old journal line (empty for an object the records name alone)
    WideString oldFile;
    WideString newFile;
    WideString newStudy;
    std::optional<ObjectUids> rewrite;  // the UIDs written into the object; none to copy its bytes
    Carry carry = Carry::kLineOnly;
  };

  bool Take(LJSON& line, const WideString& folder, const WideString& oldFile, const ObjectUids& uids, bool rewrite);
  // How the object goes (whether its old file is intact, damaged, gone or settled before).
  Carry CarryOf(const Object& object);
  // Whether the account's records or journal of the study name the file: an object a settle cut
  // short moved there already.
  bool AccountNames(const WideString& study, const WideString& file);
  void Hold(const WideString& why, const WideString& file);

  WideString study_, suffix_;
  Folders folders_;
  int32_t currentYear_;
  const std::set<WideString>& taken_;
  std::vector<Object> objects_;
  std::set<WideString> studies_;
  std::map<WideString, std::set<WideString>> accountNamed_;
  WideString failure_;
};

// The objects the study's records in the queue folder name (the files of "_data.ini" and the lines
// of "_temp.txt"), and the upload mode they keep.
std::set<WideString> RecordedFiles(const WideString& study, const WideString& folder, int32_t* uploadMode = nullptr);

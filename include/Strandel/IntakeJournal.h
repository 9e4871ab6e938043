// The intake journal of a study: one line per object the Storage SCP received, written whole
// before the device is told the object is stored (a killed process loses none) and flushed to the
// device with the objects before the association's release is answered (a power loss loses none
// that the device was told are safe); and one per object taken from the shared folder or a device
// folder, written before its source may go; in "<queue folder><StudyInstanceUID>_intake.txt". A line is the object's 3510 message as compact
// JSON (one line: JSON escapes line breaks). The journal lives as long as the job's record files
// (DeleteIniFiles removes it with them; a removed job's DeleteFiles, and a job as it completes,
// keep only the lines of objects it did not list, ForgetJournalledObjects) and is read at the reload of the list, which takes back
// every object a line names that no job lists, and by the cleaners, which keep what it names.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

constexpr char16_t kIntakeJournalSuffix[] = u"_intake.txt";

// Appends the message (its "StudyUID" names the journal); false, logged, when the line could not
// be written whole (a full or unwritable disk): the object must not be acknowledged. journalPath,
// when given, receives the journal's path (appended without a flush: the caller flushes it).
bool JournalReceivedObject(const LJSON& message, WideString* journalPath = nullptr);
// The same for a caller that has the message's study UID at hand, into the journal in the folder
// (empty: the queue folder).
bool JournalReceivedObject(const LJSON& message, const WideString& studyUID, WideString* journalPath,
                           const WideString& folder = WideString());
// Appends the lines (messages as compact JSON) to the study's journal in the folder (empty: the
// queue folder) in one write: all of them or, when it fails (logged), none.
bool JournalReceivedObjects(const WideString& studyUID, const std::vector<AnsiString>& lines,
                            const WideString& folder = WideString());

// The records of a study's job go (a removal): the journal in the queue folder folder forgets the
// objects that job listed (listed, whose files went with it) and those whose files are gone. The
// lines of other objects stay, flushed: objects of the study that arrived while the job was being
// removed start a job of their own, and until its record is on the device only the journal names
// them. Without such lines the journal goes. A journal that cannot be written anew stays whole
// (its extra lines name files that are gone, which its readers pass over).
void ForgetJournalledObjects(const WideString& study, const WideString& folder, const std::vector<WideString>& listed);

// The intake journals of the queue folder.
std::vector<WideString> IntakeJournalPaths(const WideString& queueFolder);

// The lines of a journal in order, as JSON text; a line cut short by a crash is left out.
std::vector<AnsiString> ReadIntakeJournal(const WideString& path);

// Every file that a record in the queue folder names (the file lists of the "_data.ini" of jobs not
// finished, the lines of "_temp.txt" and of the intake journals), as lexically normal system paths:
// the cleaners keep them. A finished job's objects are on the store: its record keeps none.
std::set<std::string> FilesNamedByRecords(const WideString& queueFolder);

// The same files, read the first time a cleaner asks about one: a clean-up that finds no file old
// enough to go reads no record (a long history's records cost a login and a reload their time).
class LFilesNamedByRecords {
 public:
  explicit LFilesNamedByRecords(WideString queueFolder) : folder_(std::move(queueFolder)) {}
  // Whether a record names the file (a lexically normal system path).
  bool Names(const std::string& normalPath) { return Files().count(normalPath) > 0; }
  // A file that is to count as named too.
  void Add(std::string normalPath) { Files().insert(std::move(normalPath)); }

 private:
  std::set<std::string>& Files();

  WideString folder_;
  std::optional<std::set<std::string>> files_;
};

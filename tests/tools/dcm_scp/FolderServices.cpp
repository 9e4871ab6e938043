/*
 * Loads the DICOM files of a folder into memory as text values by tag, and answers queries,
 * retrievals and storage commitment by comparing text against them. The constructor fills objects_
 * and nothing here changes it later, so objects stored while the program runs do not show up in
 * answers. Matching does the selection for both Find and Index; the triples that Index returns are
 * what ReadFile and Move work from. Print and procedure-step requests get fixed or echoed answers.
 * Nearly all operations report a line on standard output, which tests can read.
 */
#include "FolderServices.h"

#include <fnmatch.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "DicomSet/DIMSESetHandle.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/UIDGenerator.h"
#include "DicomSet/VR.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Stream.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Tags hold the group in the upper 16 bits and the element in the lower: 0x00080018 is
// (0008,0018).
constexpr uint32_t kSOPClassTag = 0x00080016;
constexpr uint32_t kSOPInstanceTag = 0x00080018;
constexpr uint32_t kLevelTag = 0x00080052;
constexpr uint32_t kCharsetTag = 0x00080005;

// Dates and times are matched as written, not as converted values; elements the dictionary does
// not know (UN in an implicit syntax) are read as written too.
bool IsRawText(uint32_t code) {
  return code == dicom::vr::DA || code == dicom::vr::TM || code == dicom::vr::DT || code == dicom::vr::UN;
}

// All values of an element (dates and times as on the wire), separated by backslashes; padding
// removed.
std::string Text(LDicomElement* e) {
  // Reading the values moves the element's own cursor, so do not call this while stepping through
  // the same element. Two values A and B give "A\B". An odd-length UID loses its trailing zero
  // byte at the end, so it compares equal to the bare UID.
  std::string text;
  const uint8_t* data = e->GetData();
  // An element without data falls through to the counted branch.
  if (IsRawText(e->GetVR()) && data) {
    text.assign(reinterpret_cast<const char*>(data), e->GetDataLength());
  } else {
    const int32_t count = e->GetValueCount();
    e->First();
    for (int32_t i = 0; i < count; ++i) {
      if (i) text += '\\';
      text += e->GetValue().ToAnsiString().c_str();
      e->Next();
    }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

bool IsSequence(LDicomElement* e) { return e->GetVR() == dicom::vr::SQ; }

// One key of a query against a value: lists, wildcards and ranges.
bool Matches(const std::string& key, const std::string& value) {
  // An empty key asks for the attribute without restricting it, so it also matches an object that
  // lacks the value.
  if (key.empty() || key == "*") return true;
  // One matching part is enough. The parts hold no backslash any more, so the recursion goes one
  // level deep.
  if (key.find('\\') != std::string::npos) {
    std::stringstream parts(key);
    for (std::string part; std::getline(parts, part, '\\');)
      if (Matches(part, value)) return true;
    return false;
  }
  if (key.find_first_of("*?") != std::string::npos) return fnmatch(key.c_str(), value.c_str(), 0) == 0;
  const size_t dash = key.find('-');
  // Only keys made of digits, dots and dashes count as ranges; a name such as "SMITH-JONES" goes
  // on to the plain comparison.
  if (dash != std::string::npos && key.find_first_not_of("0123456789.-") == std::string::npos) {
    const std::string low = key.substr(0, dash), high = key.substr(dash + 1);
    // Text order equals time order here because the larger units are written first. The value is
    // cut to the length of the upper bound, so that bound covers all that begins with it:
    // "0900-1030" matches "103045", since "1030" <= "1030", but not "1031". A missing bound is
    // open, and an empty value never matches a range.
    return !value.empty() && (low.empty() || value >= low) && (high.empty() || value.substr(0, high.size()) <= high);
  }
  return key == value;
}

}  // namespace

struct FolderServices::Object {
  fs::path path;
  // Left empty for a file without a SOP class, which Find uses to recognise worklist files.
  std::string sopClass;
  std::string sopInstance;
  std::map<uint32_t, std::string> values;
  // The first item of each sequence.
  std::map<uint32_t, std::map<uint32_t, std::string>> items;
};

// Without a data folder the list stays empty and no "loaded" line appears. A file that cannot be
// read as DICOM is reported and skipped, so other files may lie in the folder.
FolderServices::FolderServices(FolderServicesOptions options) : options_(std::move(options)) {
  if (options_.data.empty()) return;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(options_.data))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  // Directory order is unspecified; sorting makes answers come in the same order on each run. It
  // also settles which object speaks for a study when Find drops repeats.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    try {
      WideString wide;
      wide.AssignUtf8(path.c_str(), static_cast<int32_t>(path.native().size()));
      dicom::DataSetHandle file(wide);
      auto object = std::make_unique<Object>();
      object->path = path;
      for (uint32_t i = 0; i < file.GetCount(); ++i) {
        LDicomElement* e = file.GetElementAt(i);
        const uint32_t tag = e->GetTag();
        // Pixel data and other binary values are not kept: they would fill memory and cannot be
        // compared as text.
        if (tag >= 0x7FE00000 || e->GetVR() == dicom::vr::OB || e->GetVR() == dicom::vr::OW) continue;
        if (IsSequence(e)) {
          // An empty sequence leaves no entry in items, so a count of the tag there means that an
          // item was present.
          if (e->GetChildCount() == 0) continue;
          LDicomElement* item = e->GetChildAt(0);
          auto& values = object->items[tag];
          for (int32_t j = 0; j < item->GetChildCount(); ++j) {
            LDicomElement* child = item->GetChildAt(j);
            if (!IsSequence(child)) values[child->GetTag()] = Text(child);
          }
        } else {
          object->values[tag] = Text(e);
        }
      }
      // Indexing adds an empty string when the tag is absent, so these two are empty rather than
      // an error.
      object->sopClass = object->values[kSOPClassTag];
      object->sopInstance = object->values[kSOPInstanceTag];
      // The object is added only once it is complete, so a file that throws halfway leaves nothing
      // behind.
      objects_.push_back(std::move(object));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dcm_scp: %s skipped: %s\n", path.c_str(), e.what());
    }
  }
  Print("loaded " + std::to_string(objects_.size()));
}

FolderServices::~FolderServices() = default;

void FolderServices::Print(const std::string& line) {
  // This lock is separate from mutex_ because Find and Commit print while holding that one;
  // sharing a single std::mutex would deadlock.
  std::lock_guard<std::mutex> lock(printMutex_);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Returns the objects that satisfy all keys, as pointers into objects_, which stay valid because
// the list no longer changes. forFind leaves out the SOP class, which in a query names the query
// model and not a property of the object.
std::vector<const FolderServices::Object*> FolderServices::Matching(dicom::DIMSESetHandle* query, bool forFind) {
  // The keys first: element proxies of the query are re-pointed by every lookup.
  std::vector<std::pair<uint32_t, std::string>> keys;
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> itemKeys;
  for (uint32_t i = 0; i < query->GetCount(); ++i) {
    LDicomElement* e = query->GetElementAt(i);
    const uint32_t tag = e->GetTag();
    // Groups below 0008 belong to the message itself, while level and character set steer the
    // query. None of them describes an object, so comparing them would reject good matches.
    if (tag < 0x00080000 || tag == kLevelTag || tag == kCharsetTag || (forFind && tag == kSOPClassTag)) continue;
    if (IsSequence(e)) {
      if (e->GetChildCount() == 0) continue;
      // Only the first item is used and nested sequences are passed over, mirroring what the
      // constructor stored.
      LDicomElement* item = e->GetChildAt(0);
      for (int32_t j = 0; j < item->GetChildCount(); ++j) {
        LDicomElement* child = item->GetChildAt(j);
        if (!IsSequence(child)) itemKeys.push_back({{tag, child->GetTag()}, Text(child)});
      }
    } else {
      keys.push_back({tag, Text(e)});
    }
  }
  std::vector<const Object*> found;
  for (const auto& object : objects_) {
    bool match = true;
    for (const auto& [tag, key] : keys) {
      auto it = object->values.find(tag);
      // An absent attribute is compared as an empty string, so an empty key accepts it and a plain
      // value does not.
      if (!Matches(key, it == object->values.end() ? std::string() : it->second)) match = false;
    }
    for (const auto& [tags, key] : itemKeys) {
      auto item = object->items.find(tags.first);
      std::string value;
      if (item != object->items.end()) {
        auto it = item->second.find(tags.second);
        if (it != item->second.end()) value = it->second;
      }
      if (!Matches(key, value)) match = false;
    }
    if (match) found.push_back(object.get());
  }
  return found;
}

void FolderServices::Find(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, const char* kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string level, model;
  if (LDicomElement* e = query->FindElement(kLevelTag)) level = Text(e);
  if (LDicomElement* e = query->FindElement(kSOPClassTag)) model = Text(e);
  // Worklist models answer from the worklist files (scheduled steps), the others from objects.
  const bool worklist = model == "1.2.840.10008.5.1.4.31" || model == "1.2.840.10008.5.1.4.32.1";
  std::set<std::string> seen;
  for (const Object* object : Matching(query, true)) {
    // A worklist file is one with a Scheduled Procedure Step Sequence (0040,0100) and no SOP
    // class. The object is skipped when this differs from the kind of query, so images never
    // answer a worklist query or the reverse.
    if (worklist != (object->items.count(0x00400100) > 0 && object->sopClass.empty())) continue;
    // Each answer starts as a copy of the query, so it holds just the attributes that were asked
    // for; the loop then fills in the object's values.
    auto result = std::make_unique<dicom::DIMSESetHandle>(*query, "");
    result->RemoveElement(kSOPClassTag);
    // Collects the values of the requested attributes as a key for repeats. If only the study UID
    // is asked for, two images of study 1.2 both give "1.2|" and the second is dropped; asking for
    // the instance UID as well keeps them apart.
    std::string identity;
    for (uint32_t i = 0; i < result->GetCount(); ++i) {
      LDicomElement* e = result->GetElementAt(i);
      const uint32_t tag = e->GetTag();
      if (tag < 0x00080000) {
        continue;
      } else if (tag == kLevelTag) {
        if (!level.empty()) e->SetValue(LVariant(level.c_str()));
      } else if (IsSequence(e)) {
        auto item = object->items.find(tag);
        if (item == object->items.end() || e->GetChildCount() == 0) continue;
        LDicomElement* child = e->GetChildAt(0);
        for (int32_t j = 0; j < child->GetChildCount(); ++j) {
          LDicomElement* grandChild = child->GetChildAt(j);
          auto it = item->second.find(grandChild->GetTag());
          if (it != item->second.end() && !it->second.empty()) grandChild->SetValue(LVariant(it->second.c_str()));
          if (it != item->second.end()) identity += it->second + '|';
        }
      } else {
        auto it = object->values.find(tag);
        if (it == object->values.end()) continue;
        if (!it->second.empty()) e->SetValue(LVariant(it->second.c_str()));
        identity += it->second + '|';
      }
    }
    // A study or series level answers once however many of its objects the folder holds.
    if (!worklist && !seen.insert(identity).second) continue;
    // Ownership passes to the caller with the raw pointer.
    results.push_back(result.release());
  }
  Print(std::string("find ") + kind + " " + std::to_string(results.size()));
}

// Here the SOP class is an ordinary key, and each matching object gives one entry with no merging.
// The order of path, class and instance matters: ReadFile and Move take the path from first, and
// Move prints third.
void FolderServices::Index(dicom::DIMSESetHandle* identifier, LVector<LStringTriple>* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Object* object : Matching(identifier, false))
    index->push_back(LStringTriple(object->path.c_str(), object->sopClass.c_str(), object->sopInstance.c_str()));
}

bool FolderServices::ReadFile(const LStringTriple& record, LStream* file) {
  std::ifstream in(record.first.c_str(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has the fail state without end of file, which is the case
  // refused here.
  if (!in && !in.eof()) return false;
  file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return true;
}

// mutex_ is not taken, so queries go on while the transfer runs. A title that was not given by
// --move-dest is reported and refused.
bool FolderServices::Move(const LStringTriple& record, const AnsiString& destination) {
  auto it = options_.moveDestinations.find(destination.c_str());
  if (it == options_.moveDestinations.end()) {
    Print(std::string("move unknown destination ") + destination.c_str());
    return false;
  }
  const std::string port = std::to_string(it->second);
  std::vector<std::string> args = {"storescu", "-aet", options_.aeTitle, "-aec", destination.c_str(), "127.0.0.1", port,
                                   record.first.c_str()};
  // These pointers lead into the strings of args, which must stay unchanged until the process has
  // been started. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // storescu is looked up through PATH and inherits this program's environment.
  if (posix_spawnp(&pid, "storescu", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting also clears away the finished child. Only a normal exit with status 0 counts as moved;
  // an end by signal does not.
  waitpid(pid, &status, 0);
  const bool moved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  Print(std::string(moved ? "moved " : "move failed ") + record.third.c_str() + " " + destination.c_str());
  return moved;
}

// Sorts the referenced instances into held and missing ones and writes both lists into result.
// Only the instance UID is looked up; the class is copied back as it was sent.
bool FolderServices::Commit(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> held;
  for (const auto& object : objects_) held.insert(object->sopInstance);
  std::string transaction;
  if (LDicomElement* e = request->FindElement(0x00081195)) transaction = Text(e);
  // The transaction UID is echoed so that the requester can match the result to its request.
  result->GetElement(0x00081195)->SetValues(LVector<LVariant>{LVariant(transaction.c_str())}, dicom::vr::UI);
  std::vector<std::pair<std::string, std::string>> references;
  if (LDicomElement* sequence = request->FindElement(0x00081199))
    for (int32_t i = 0; i < sequence->GetChildCount(); ++i) {
      LDicomElement* item = sequence->GetChildAt(i);
      std::string sopClass, sopInstance;
      if (LDicomElement* e = item->FindChild(0x00081150)) sopClass = Text(e);
      if (LDicomElement* e = item->FindChild(0x00081155)) sopInstance = Text(e);
      references.push_back({sopClass, sopInstance});
    }
  int committed = 0, failed = 0;
  for (const auto& [sopClass, sopInstance] : references) {
    const bool have = held.count(sopInstance) > 0;
    // Held instances go to (0008,1199), missing ones to (0008,1198) with a failure reason. With
    // three references of which two are held, the line reads "commit 2 failed 1".
    LDicomElement* item = result->GetElement(have ? 0x00081199 : 0x00081198)->AddChild(0xFFFEE000);
    item->AddChild(0x00081150)->SetValue(LVariant(sopClass.c_str()));
    item->AddChild(0x00081155)->SetValue(LVariant(sopInstance.c_str()));
    // No such object instance.
    if (!have) item->AddChild(0x00081197)->SetValues(LVector<LVariant>{LVariant(uint16_t{0x0112})}, dicom::vr::US);
    ++(have ? committed : failed);
  }
  Print("commit " + std::to_string(committed) + " failed " + std::to_string(failed));
  // Missing instances do not make the request itself fail; they are reported inside result.
  return !options_.refuseNormalized;
}

bool FolderServices::PrinterStatus(dicom::DIMSESetHandle* attributes) {
  attributes->GetElement(0x21100010)->SetValue(LVariant("NORMAL"));
  attributes->GetElement(0x21100020)->SetValue(LVariant("NORMAL"));
  Print("printer status");
  return !options_.refuseNormalized;
}

// Answers with as many image boxes as the display format asks for: "STANDARD\2,3" gives 2 * 3 = 6.
// A format of another kind leaves both numbers at 1 and so gives one box.
bool FolderServices::FilmBox(dicom::DIMSESetHandle* request, dicom::DIMSESetHandle* result) {
  std::string format = "STANDARD\\1,1";
  if (LDicomElement* e = request->FindElement(0x20100010)) format = Text(e);
  int columns = 1, rows = 1;
  std::sscanf(format.c_str(), "STANDARD\\%d,%d", &columns, &rows);
  // Zero or negative numbers in the format are raised to 1, so there is at least one box.
  const int boxes = std::max(1, columns) * std::max(1, rows);
  result->GetElement(0x20100010)->SetValue(LVariant(format.c_str()));
  for (int i = 0; i < boxes; ++i) {
    LDicomElement* item = result->GetElement(0x20100510)->AddChild(0xFFFEE000);
    item->AddChild(0x00081150)->SetValue(LVariant("1.2.840.10008.5.1.1.4"));
    // Each box gets its own new UID, by which the client can address it when it sets the image.
    item->AddChild(0x00081155)->SetValue(LVariant(GenerateUID()));
  }
  Print("film box " + std::to_string(boxes));
  return !options_.refuseNormalized;
}

// The caller owns the returned stream, and null means the file could not be created. A second
// image for the same box overwrites the first.
LStream* FolderServices::ImageBoxFile(const AnsiString& uid) {
  // The SCP lets only well-formed UIDs (digits and dots) through: safe as a file-name part.
  const fs::path path = options_.out / ("imagebox-" + std::string(uid.c_str()) + ".dcm");
  WideString wide;
  wide.AssignUtf8(path.c_str(), static_cast<int32_t>(path.native().size()));
  try {
    return new LFileStream(wide, CFile::modeCreate | CFile::modeReadWrite);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), e.what());
    return nullptr;
  }
}

// Size is read before the delete, and the file is closed before its name is printed. The name must
// be built the same way as in ImageBoxFile, since the stream does not carry it.
bool FolderServices::ImageBoxDone(const AnsiString& uid, LStream* stream) {
  if (!stream) return false;
  const uint64_t size = stream->GetSize();
  delete stream;
  Print("imagebox " + (options_.out / ("imagebox-" + std::string(uid.c_str()) + ".dcm")).string() + " " + std::to_string(size));
  return !options_.refuseNormalized;
}

// Prints the operation and its UID, such as "mpps-create 1.2.3", before giving the verdict, so
// refused requests are reported as well.
bool FolderServices::Normalized(const char* what, const AnsiString& uid) {
  Print(std::string(what) + " " + uid.c_str());
  return !options_.refuseNormalized;
}

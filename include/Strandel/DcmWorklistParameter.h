// LDcmWorklistParameter: how the answers of the Worklist SCP are shaped for one device, read from
// the "Dicom Worklist\<device>\..." sections of Config/DcmConfig.ini. Update entries say which
// response element is filled from which row fields, delete entries remove elements, the insert
// status creates missing sequence members. A process-wide table holds the sets of every device
// named in "Dicom Worklist\Equipment" "Name"; the searches use the "<Default>" set.
#pragma once

#include <cstdint>
#include <vector>

#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LConfig;

// One update or delete entry: a tag path (group * 65536 + element; each further tag names an
// element inside the items of the sequence before it) and the ordered field tokens.
struct LDcmWorklistEntry {
  LStringList fields;
  LVector<uint32_t> path;
};

class LDcmWorklistParameter {
 public:
  static constexpr const char16_t* kDefaultDevice = u"<Default>";

  // An empty set: no entries, insert status false.
  LDcmWorklistParameter() = default;
  // Reads the three sections of the device. Throws "invalid LVector<T> subscript" when a field
  // list of the "<Default>" Update section has more tokens than its tag path has tags.
  LDcmWorklistParameter(LConfig* config, const WideString& device);

  const std::vector<LDcmWorklistEntry>& UpdateEntries() const { return updates_; }
  const std::vector<LDcmWorklistEntry>& DeleteEntries() const { return deletes_; }
  bool InsertStatus() const { return insert_; }

  // Loads the table from the DICOM configuration file once per process. A load that throws leaves
  // nothing behind (the next call starts again); concurrent first calls load once.
  static void LoadAll();
  // The same from the given configuration (null: nothing is loaded and the table stays unloaded).
  static void LoadAll(LConfig* config);
  // The set of the first table name equal to device (case-sensitive), or null; loads first.
  static const LDcmWorklistParameter* GetParameter(const WideString& device);
  // Makes the "<Default>" set the current one (every worklist search does this).
  static void SelectDefault();
  // The current set; an empty set while there is no "<Default>" set.
  static const LDcmWorklistParameter& Current();
  // The field list of the first update entry of the current set whose tag path holds (0010,0020)
  // at any position; null when there is none.
  static const LStringList* GetPatientIdFields();
  // The table's device names, in their order (empty names kept).
  static std::vector<WideString> DeviceNames();
  // Forgets the table and the current set (tests load other configurations).
  static void Unload();

  // "|"-separated parts converted as decimal or "0x" hexadecimal numbers; empty parts give 0 and a
  // trailing "|" adds no part.
  static LVector<uint32_t> ParseTagPath(const WideString& key);

 private:
  std::vector<LDcmWorklistEntry> updates_;
  std::vector<LDcmWorklistEntry> deletes_;
  bool insert_ = false;
  // The "<Default>" set's (0008,0005) update value, published with the table.
  WideString characterSet_;
};

// The Specific Character Set of the "<Default>" set's (0008,0005) update entry; empty until a load
// found one.
WideString WorklistCharacterSet();

/*
 * Loads the per-device worklist settings from the configuration once and shares them read-only.
 * LoadAll builds one parameter set per listed device, GetParameter finds a set by name, and
 * SelectDefault makes the default device's set the one that Current returns. The lock covers the
 * table, while the selected set is an atomic pointer into it, so pointers and references handed
 * out hold only until Unload.
 */
#include "Strandel/DcmWorklistParameter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "DicomSet/Tags.h"
#include "SysUtils/Config.h"
#include "SysUtils/Log.h"
#include "SysUtils/SystemBaseConfig.h"

namespace {

using namespace dicom::tag;

// names and sets run in parallel: sets[i] belongs to names[i].
struct Table {
  std::vector<WideString> names;
  std::vector<std::unique_ptr<LDcmWorklistParameter>> sets;
  WideString characterSet;
};

// The table is built aside and published whole under the lock, so readers never see a half table
// and a failed load leaves nothing behind. Published tables live until Unload (tests only).
std::mutex tableLock;
std::unique_ptr<Table> published;
std::atomic<const LDcmWorklistParameter*> current{nullptr};
// Stands in while no set is selected, so callers of Current need no null check.
const LDcmWorklistParameter emptySet;

void ReadEntries(LConfig* config, const WideString& section, std::vector<LDcmWorklistEntry>& entries, WideString* characterSet) {
  LStringList keys;
  config->ReadSection(section, keys);
  for (uint32_t k = 0; k < keys.Count(); ++k) {
    LDcmWorklistEntry entry;
    entry.path = LDcmWorklistParameter::ParseTagPath(keys[k]);
    // Path and fields pair up by position: key "a|b" with value "X|Y" ties a to X and b to Y.
    entry.fields.Split(config->ReadString(section, keys[k], u""), u"|");
    if (characterSet) {
      for (uint32_t j = 0; j < entry.fields.Count(); ++j) {
        if (entry.path[j] != kSpecificCharacterSet) continue;
        *characterSet = entry.fields[j];
        Log(0, u"LDcmWorklistParameter", u"SpecificCharacterSet:" + entry.fields[j]);
      }
    }
    entries.push_back(std::move(entry));
  }
}

}  // namespace

LDcmWorklistParameter::LDcmWorklistParameter(LConfig* config, const WideString& device) {
  const WideString base = u"Dicom Worklist\\" + device;
  insert_ = config->ReadBool(base + u"\\Insert", u"status", false);
  // Only the default device reports a character set; for the others it stays empty, and LoadAll
  // then leaves the table's value alone.
  ReadEntries(config, base + u"\\Update", updates_, device == kDefaultDevice ? &characterSet_ : nullptr);
  ReadEntries(config, base + u"\\Delete", deletes_, nullptr);
}

LVector<uint32_t> LDcmWorklistParameter::ParseTagPath(const WideString& key) {
  std::vector<WideString> parts;
  key.Split(parts, u'|');
  LVector<uint32_t> path;
  for (const WideString& part : parts) path.push_back(part.ToUInt());
  return path;
}

void LDcmWorklistParameter::LoadAll() {
  {
    // The lock must be released before the other overload takes it, since std::mutex is not
    // recursive. That overload checks again, in case another thread published in between.
    std::lock_guard<std::mutex> lock(tableLock);
    if (published) return;
  }
  LoadAll(GetSystemBaseConfig());
}

void LDcmWorklistParameter::LoadAll(LConfig* config) {
  std::lock_guard<std::mutex> lock(tableLock);
  if (published || !config) return;
  auto table = std::make_unique<Table>();
  config->ReadString(u"Dicom Worklist\\Equipment", u"Name", u"").Split(table->names, u'|');
  for (const WideString& name : table->names) {
    table->sets.push_back(std::make_unique<LDcmWorklistParameter>(config, name));
    if (!table->sets.back()->characterSet_.empty()) table->characterSet = table->sets.back()->characterSet_;
  }
  published = std::move(table);
}

// Loads on first use. Null means that no table could be loaded or that the device is not listed.
const LDcmWorklistParameter* LDcmWorklistParameter::GetParameter(const WideString& device) {
  LoadAll();
  std::lock_guard<std::mutex> lock(tableLock);
  if (!published) return nullptr;
  for (size_t i = 0; i < published->names.size(); ++i)
    if (published->names[i] == device) return published->sets[i].get();
  return nullptr;
}

void LDcmWorklistParameter::SelectDefault() { current = GetParameter(kDefaultDevice); }

const LDcmWorklistParameter& LDcmWorklistParameter::Current() {
  const LDcmWorklistParameter* set = current.load();
  return set ? *set : emptySet;
}

// Gives all the fields of the first update entry whose path contains the patient ID tag, not just
// the field paired with that tag.
const LStringList* LDcmWorklistParameter::GetPatientIdFields() {
  for (const LDcmWorklistEntry& entry : Current().UpdateEntries())
    for (uint32_t tag : entry.path)
      if (tag == kPatientID) return &entry.fields;
  return nullptr;
}

std::vector<WideString> LDcmWorklistParameter::DeviceNames() {
  std::lock_guard<std::mutex> lock(tableLock);
  return published ? published->names : std::vector<WideString>();
}

void LDcmWorklistParameter::Unload() {
  std::lock_guard<std::mutex> lock(tableLock);
  // Cleared before the table is freed, so Current does not hand out a set that is gone.
  current = nullptr;
  published.reset();
}

WideString WorklistCharacterSet() {
  std::lock_guard<std::mutex> lock(tableLock);
  return published ? published->characterSet : WideString();
}

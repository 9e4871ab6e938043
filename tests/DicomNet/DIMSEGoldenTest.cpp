// Every DIMSE message class against the bytes and the log lines it gave when this file was
// written: a command set decoded with every element present and encoded again, the message a
// requester makes (default constructor) or a response made from a full request, each with the
// dump lines of its encoding. The golden file is tests/DicomNet/fixtures/dimse_golden.txt;
// DIMSE_GOLDEN_WRITE=<path> writes what the code gives now, for review.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomNet/DIMSEFactory.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomSet/DIMSESetHandle.h"
#include "WireBytes.h"

namespace {

using Message = std::unique_ptr<LDIMSEBase>;

// Distinct values for every command element a message can carry: odd and even UID lengths.
std::unique_ptr<dicom::DIMSESetHandle> FullCommandSet(uint16_t command) {
  auto set = std::make_unique<dicom::DIMSESetHandle>("1.2.840.10008.1.2", "");
  set->GetElement(0x00000100)->SetValue(LVariant(command));
  const std::pair<uint32_t, const char*> texts[] = {{0x0002, "1.2.840.10008.5.1.4.1.1.2"}, {0x0003, "1.2.840.10008.1.20.1"},
                                                    {0x0600, "MOVESCP"}, {0x1000, "1.2.826.0.1.3680043.2.1125.77"},
                                                    {0x1001, "1.2.3.4"}};
  const std::pair<uint32_t, uint16_t> numbers[] = {{0x0110, 7},  {0x0120, 9},  {0x0700, 2},  {0x0800, 0x0102},
                                                   {0x0900, 0xB000}, {0x1002, 3}, {0x1008, 4},
                                                   {0x1020, 11}, {0x1021, 12}, {0x1022, 13}, {0x1023, 14}};
  for (const auto& [element, text] : texts) set->GetElement(element)->SetValue(LVariant(text));
  for (const auto& [element, number] : numbers) set->GetElement(element)->SetValue(LVariant(number));
  return set;
}

Message Decoded(uint16_t command) {
  auto set = FullCommandSet(command);
  return Message(CreateDIMSEMessage(set.get()));
}

template <class T>
Message Made() {
  return std::make_unique<T>();
}

template <class Response, class Request>
Message Answered(uint16_t requestCommand) {
  Message request = Decoded(requestCommand);
  return std::make_unique<Response>(static_cast<Request*>(request.get()));
}

struct Case {
  const char* name;
  uint16_t command;
  std::function<Message()> made;  // the requester's message, or a response to a full request
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"C-STORE-RQ", 0x0001, Made<LDIMSE_C_STORE_RQ>},
      {"C-STORE-RSP", 0x8001, [] { return Answered<LDIMSE_C_STORE_RSP, LDIMSE_C_STORE_RQ>(0x0001); }},
      {"C-GET-RQ", 0x0010, nullptr},
      {"C-GET-RSP", 0x8010, [] { return Answered<LDIMSE_C_GET_RSP, LDIMSE_C_GET_RQ>(0x0010); }},
      {"C-FIND-RQ", 0x0020, Made<LDIMSE_C_FIND_RQ>},
      {"C-FIND-RSP", 0x8020, [] { return Answered<LDIMSE_C_FIND_RSP, LDIMSE_C_FIND_RQ>(0x0020); }},
      {"C-MOVE-RQ", 0x0021, nullptr},
      {"C-MOVE-RSP", 0x8021, [] { return Answered<LDIMSE_C_MOVE_RSP, LDIMSE_C_MOVE_RQ>(0x0021); }},
      {"C-ECHO-RQ", 0x0030, Made<LDIMSE_C_ECHO_RQ>},
      {"C-ECHO-RSP", 0x8030, [] { return Answered<LDIMSE_C_ECHO_RSP, LDIMSE_C_ECHO_RQ>(0x0030); }},
      {"C-CANCEL-RQ", 0x0FFF, Made<LDIMSE_C_CANCEL_RQ>},
      {"N-EVENT-REPORT-RQ", 0x0100, Made<LDIMSE_N_EVENT_REPORT_RQ>},
      {"N-EVENT-REPORT-RSP", 0x8100, [] { return Answered<LDIMSE_N_EVENT_REPORT_RSP, LDIMSE_N_EVENT_REPORT_RQ>(0x0100); }},
      {"N-GET-RQ", 0x0110, Made<LDIMSE_N_GET_RQ>},
      {"N-GET-RSP", 0x8110, [] { return Answered<LDIMSE_N_GET_RSP, LDIMSE_N_GET_RQ>(0x0110); }},
      {"N-SET-RQ", 0x0120, Made<LDIMSE_N_SET_RQ>},
      {"N-SET-RSP", 0x8120, [] { return Answered<LDIMSE_N_SET_RSP, LDIMSE_N_SET_RQ>(0x0120); }},
      {"N-ACTION-RQ", 0x0130, Made<LDIMSE_N_ACTION_RQ>},
      {"N-ACTION-RSP", 0x8130, [] { return Answered<LDIMSE_N_ACTION_RSP, LDIMSE_N_ACTION_RQ>(0x0130); }},
      {"N-CREATE-RQ", 0x0140, Made<LDIMSE_N_CREATE_RQ>},
      {"N-CREATE-RSP", 0x8140, [] { return Answered<LDIMSE_N_CREATE_RSP, LDIMSE_N_CREATE_RQ>(0x0140); }},
      {"N-DELETE-RQ", 0x0150, Made<LDIMSE_N_DELETE_RQ>},
      {"N-DELETE-RSP", 0x8150, [] { return Answered<LDIMSE_N_DELETE_RSP, LDIMSE_N_DELETE_RQ>(0x0150); }},
  };
  return cases;
}

std::string Hex(const ByteVector& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The log records as "level tag: text"; the time ending a header line is cut.
std::string Records(const CapturingLogSink& sink) {
  std::string out;
  for (const CapturedLogRecord& r : sink.Records()) {
    std::string text = r.text.ToUtf8().c_str();
    if (text.size() > 9 && text.back() == ')' && text[text.size() - 7] == ':' && text[text.size() - 4] == ':')
      text = text.substr(0, text.size() - 9) + "hh:mm:ss)";
    out += "  log " + std::to_string(r.level) + " " + r.tag.ToUtf8().c_str() + ": " + text + "\n";
  }
  return out;
}

// What one class gives: its full set decoded (the receive log) and encoded (bytes, send log), the
// made message encoded, its SOP class and data set type.
std::string Render(const Case& c) {
  std::ostringstream out;
  out << c.name << "\n";
  {
    CapturingLogSink sink;
    sink.SetVerbosity(2);
    Message full = Decoded(c.command);
    out << "  decoded sop=" << full->GetSOPClassUID().c_str() << " datasettype=" << full->GetDataSetType()
        << " command=" << full->GetCommandField() << "\n";
    const ByteVector bytes = EncodeToBytes(*full, dicom::kLittleEndian);
    out << Records(sink) << "  full " << Hex(bytes) << "\n";
  }
  if (c.made) {
    CapturingLogSink sink;
    sink.SetVerbosity(2);
    Message made = c.made();
    const std::size_t before = sink.Records().size();
    const ByteVector bytes = EncodeToBytes(*made, dicom::kLittleEndian);
    out << "  made " << Hex(bytes) << " datasettype=" << made->GetDataSetType() << " records=" << sink.Records().size() - before
        << "\n";
  }
  return out.str();
}

// The golden file's blocks by class name: a block is a line without indent and the indented
// lines after it.
std::map<std::string, std::string> GoldenBlocks() {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/tests/DicomNet/fixtures/dimse_golden.txt");
  std::map<std::string, std::string> blocks;
  std::string line;
  std::string name;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') name = line;
    blocks[name] += line + "\n";
  }
  return blocks;
}

}  // namespace

TEST(DIMSEGolden, EveryClassGivesItsGoldenBytesAndLines) {
  if (const char* path = std::getenv("DIMSE_GOLDEN_WRITE")) {
    std::ofstream out(path);
    for (const Case& c : Cases()) out << Render(c);
  }
  const std::map<std::string, std::string> golden = GoldenBlocks();
  ASSERT_EQ(golden.size(), Cases().size());
  for (const Case& c : Cases()) {
    const auto block = golden.find(c.name);
    ASSERT_NE(block, golden.end()) << c.name;
    EXPECT_EQ(block->second, Render(c));
  }
}

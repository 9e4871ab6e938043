/*
 * Checks that command messages turn into the right implicit little-endian bytes, come back from
 * the factory unchanged and log the expected lines. A table of classes drives the main test: a
 * command set is filled from shared sample values, decoded by the factory, encoded, and then
 * walked byte by byte with small readers that do not depend on the decoder under test. The
 * remaining tests pin padding, responses built from requests, the attribute list, the cancel
 * message, refused commands, status texts and the dump. The sample maps feed several expectations,
 * so changing a value there affects more than one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "DicomNet/DIMSEFactory.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DIMSEStatus.h"
#include "DicomSet/DIMSESetHandle.h"
#include "WireBytes.h"

namespace {

// Implicit syntax stores no value type in an element header, which is why ElementsOf can count on
// headers of exactly 8 bytes.
const char* const kImplicitLE = "1.2.840.10008.1.2";

// One row of the table that drives the round-trip test. A wrong row fails under its name, which is
// used as the trace label.
struct MessageClass {
  const char* name;
  uint16_t command;
  // Encoded size when the texts and the attribute list are empty, including the 12-byte group
  // length element. A number takes 8 + 2 bytes and an empty text 8, so C-ECHO-RQ gives 12 + 8 + 10
  // + 10 + 10 = 50.
  uint32_t fixedLength;
  // The class's elements besides (0000,0000) and (0000,0100), in ascending order.
  std::vector<uint16_t> elements;
};

// C-CANCEL-RQ has no row here; CancelIsDecoded covers it. The element lists must stay ascending,
// because the order test builds its expectation from them without sorting.
const std::vector<MessageClass>& Classes() {
  static const std::vector<MessageClass> classes = {
      {"C-STORE-RQ", 0x0001, 68, {0x0002, 0x0110, 0x0700, 0x0800, 0x1000}},
      {"C-STORE-RSP", 0x8001, 68, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000}},
      {"C-GET-RQ", 0x0010, 60, {0x0002, 0x0110, 0x0700, 0x0800}},
      {"C-GET-RSP", 0x8010, 100, {0x0002, 0x0120, 0x0800, 0x0900, 0x1020, 0x1021, 0x1022, 0x1023}},
      {"C-FIND-RQ", 0x0020, 60, {0x0002, 0x0110, 0x0700, 0x0800}},
      {"C-FIND-RSP", 0x8020, 60, {0x0002, 0x0120, 0x0800, 0x0900}},
      {"C-MOVE-RQ", 0x0021, 68, {0x0002, 0x0110, 0x0600, 0x0700, 0x0800}},
      {"C-MOVE-RSP", 0x8021, 100, {0x0002, 0x0120, 0x0800, 0x0900, 0x1020, 0x1021, 0x1022, 0x1023}},
      {"C-ECHO-RQ", 0x0030, 50, {0x0002, 0x0110, 0x0800}},
      {"C-ECHO-RSP", 0x8030, 60, {0x0002, 0x0120, 0x0800, 0x0900}},
      {"N-EVENT-REPORT-RQ", 0x0100, 68, {0x0002, 0x0110, 0x0800, 0x1000, 0x1002}},
      {"N-EVENT-REPORT-RSP", 0x8100, 78, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000, 0x1002}},
      {"N-GET-RQ", 0x0110, 66, {0x0003, 0x0110, 0x0800, 0x1001, 0x1005}},
      {"N-GET-RSP", 0x8110, 68, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000}},
      {"N-SET-RQ", 0x0120, 58, {0x0003, 0x0110, 0x0800, 0x1001}},
      {"N-SET-RSP", 0x8120, 68, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000}},
      {"N-ACTION-RQ", 0x0130, 68, {0x0003, 0x0110, 0x0800, 0x1001, 0x1008}},
      {"N-ACTION-RSP", 0x8130, 78, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000, 0x1008}},
      {"N-CREATE-RQ", 0x0140, 58, {0x0002, 0x0110, 0x0800, 0x1000}},
      {"N-CREATE-RSP", 0x8140, 68, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000}},
      {"N-DELETE-RQ", 0x0150, 58, {0x0003, 0x0110, 0x0800, 0x1001}},
      {"N-DELETE-RSP", 0x8150, 68, {0x0002, 0x0120, 0x0800, 0x0900, 0x1000}},
  };
  return classes;
}

// A value for every command element a message class can carry: odd-length UIDs, a padded UID and
// distinct numbers.
const std::map<uint16_t, std::string> kTexts = {
    {0x0002, "1.2.840.10008.1.1"}, {0x0003, "1.2.840.10008.5.1.1.9"}, {0x0600, "STORESCP"},
    {0x1000, "1.2.826.0.1.3680043.2.1125.77"}, {0x1001, "1.2.3"}};
// The numbers differ from one another so that a value read into the wrong field shows up in the
// dump. Element 0x1005 is in neither map, so it is encoded empty.
const std::map<uint16_t, uint16_t> kNumbers = {{0x0110, 7},     {0x0120, 9},     {0x0700, 2},   {0x0800, 0x0102},
                                               {0x0900, 0xA700}, {0x1002, 3},   {0x1008, 4},   {0x1020, 11},
                                               {0x1021, 12},    {0x1022, 13},    {0x1023, 14}};

// Without fields the set holds just the command code, which shows what a class does when its
// elements are absent. With fields it also carries elements the class does not use, so the factory
// has to pick out its own.
std::unique_ptr<dicom::DIMSESetHandle> CommandSet(uint16_t command, bool withFields) {
  auto set = std::make_unique<dicom::DIMSESetHandle>(kImplicitLE, "");
  set->GetElement(0x00000100)->SetValue(LVariant(command));
  if (withFields) {
    for (const auto& [element, text] : kTexts) set->GetElement(element)->SetValue(LVariant(text.c_str()));
    for (const auto& [element, number] : kNumbers) set->GetElement(element)->SetValue(LVariant(number));
  }
  return set;
}

// The set is a local that ends with this call, so the returned message must not depend on it. A
// refused command comes back as a null pointer.
std::unique_ptr<LDIMSEBase> Decoded(const ByteVector& bytes) {
  dicom::DIMSESetHandle set(bytes.data(), static_cast<uint32_t>(bytes.size()), kImplicitLE, "");
  return std::unique_ptr<LDIMSEBase>(CreateDIMSEMessage(&set));
}

// The low byte comes first, so 01 02 reads as 0x0201. There is no bounds check: the caller must
// have two bytes left at this offset.
uint16_t U16(const ByteVector& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The upper half is widened before the shift, since shifting a promoted int by 16 could run into
// its sign bit.
uint32_t U32(const ByteVector& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

// The element numbers of an implicit little-endian command set, in order.
std::vector<uint16_t> ElementsOf(const ByteVector& b) {
  std::vector<uint16_t> elements;
  // Each step skips the 8-byte header plus the length stored at offset 4 of it. The group length
  // element has length 4, so the second element starts at 12. Fewer than 8 remaining bytes end the
  // walk.
  for (size_t at = 0; at + 8 <= b.size(); at += 8 + U32(b, at + 4)) {
    EXPECT_EQ(U16(b, at), 0u);
    elements.push_back(U16(b, at + 2));
  }
  return elements;
}

// What dcmdump should show for a message of class c decoded from the full command set: the source
// values, in dcmdump's "(0000,eeee) VR value" form.
std::string ExpectedDump(const MessageClass& c, size_t size) {
  std::ostringstream out;
  char line[96];
  // The group length counts what follows its own element, which takes 8 + 4 = 12 bytes. A 68-byte
  // message therefore shows 56.
  snprintf(line, sizeof line, "(0000,0000) UL %zu\n", size - 12);
  out << line;
  std::vector<uint16_t> elements = c.elements;
  // The table leaves the command element out, so it is added here and sorted into place after
  // 0x0002 or 0x0003 and before the higher elements.
  elements.push_back(0x0100);
  std::sort(elements.begin(), elements.end());
  for (uint16_t e : elements) {
    if (e == 0x0100)
      snprintf(line, sizeof line, "(0000,0100) US %u\n", c.command);
    else if (e == 0x1005)
      snprintf(line, sizeof line, "(0000,1005) AT (no value available)\n");
    else if (kTexts.count(e))
      snprintf(line, sizeof line, "(0000,%04x) %s [%s]\n", e, e == 0x0600 ? "AE" : "UI", kTexts.at(e).c_str());
    else
      snprintf(line, sizeof line, "(0000,%04x) US %u\n", e, kNumbers.at(e));
    out << line;
  }
  return out.str();
}

}  // namespace

// Spells out one message in full, so a mistake shared by encoder and decoder, which a round trip
// would hide, is caught here.
TEST(DIMSEMessages, EchoRequestBytes) {
  LDIMSE_C_ECHO_RQ echo;
  echo.AffectedSOPClassUID = "1.2.840.10008.1.1";
  echo.MessageID = 1;
  const ByteVector bytes = EncodeToBytes(echo, dicom::kLittleEndian);
  // The UID has 17 characters and is padded with a zero byte to 18 (0x12); that byte opens the
  // last hex string. The group length is 26 + 3 * 10 = 56 (0x38), and with its own 12 bytes the
  // message has 68.
  EXPECT_EQ(bytes, HexBytes("0000 0000 04000000 38000000") + HexBytes("0000 0200 12000000") + Ascii("1.2.840.10008.1.1") +
                       HexBytes("00 0000 0001 02000000 3000 0000 1001 02000000 0100 0000 0008 02000000 0101"));
  EXPECT_EQ(bytes.size(), 68u);
  EXPECT_TRUE(echo.HasNoDataSet());
}

// Every class: its fixed length with empty texts, its elements in ascending order, the group
// length, padding of odd texts, and the factory rebuilding it from its own encoding.
TEST(DIMSEMessages, EveryClassEncodesAndDecodesItself) {
  // Optional: when the variable is set, the messages are also written to that folder for
  // comparison with dcmdump.
  const char* exportDir = std::getenv("DIMSE_EXPORT_DIR");
  for (const MessageClass& c : Classes()) {
    SCOPED_TRACE(c.name);
    // First pass: absent elements must still be encoded with their headers, so the length matches
    // the table's minimum.
    auto empty = CommandSet(c.command, false);
    std::unique_ptr<LDIMSEBase> bare(CreateDIMSEMessage(empty.get()));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->GetCommandField(), c.command);
    EXPECT_EQ(bare->GetLength(), c.fixedLength);
    EXPECT_EQ(bare->GetDataSetType(), 0);  // absent (0000,0800): a data set is expected
    EXPECT_FALSE(bare->HasNoDataSet());

    auto full = CommandSet(c.command, true);
    std::unique_ptr<LDIMSEBase> message(CreateDIMSEMessage(full.get()));
    ASSERT_TRUE(message);
    const ByteVector bytes = EncodeToBytes(*message, dicom::kLittleEndian);
    // Offset 8 is the value of the group length element, just after its header.
    EXPECT_EQ(U32(bytes, 8), bytes.size() - 12);
    // Elements of group 0000 must ascend, so the command element goes between the UIDs at 0x0002
    // or 0x0003 and the rest. For C-ECHO-RQ this gives 0000, 0002, 0100, 0110, 0800.
    std::vector<uint16_t> want = {0x0000};
    for (uint16_t e : c.elements)
      if (e < 0x0100) want.push_back(e);
    want.push_back(0x0100);
    for (uint16_t e : c.elements)
      if (e > 0x0100) want.push_back(e);
    EXPECT_EQ(ElementsOf(bytes), want);
    EXPECT_EQ(bytes.size() % 2, 0u);

    // ElementsOf looks at numbers and lengths, not values. Comparing the bytes of a second
    // encoding also catches a field that decoding drops or changes.
    std::unique_ptr<LDIMSEBase> again = Decoded(bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetCommandField(), c.command);
    EXPECT_EQ(EncodeToBytes(*again, dicom::kLittleEndian), bytes);
    // Files are named after the command code in hex, so C-STORE-RSP gives 8001.bin and
    // 8001.expect.
    if (exportDir) {
      char stem[64];
      snprintf(stem, sizeof stem, "%s/%04x", exportDir, c.command);
      std::ofstream(std::string(stem) + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      std::ofstream(std::string(stem) + ".expect") << ExpectedDump(c, bytes.size());
    }
  }
}

// Covers both kinds of padding, a trailing space and a trailing zero byte. The sizes are checked
// as well, because a leftover zero byte could escape a comparison that stops at it.
TEST(DIMSEMessages, DecodedTextsLosePadding) {
  auto set = CommandSet(0x0001, false);
  set->GetElement(0x00000002)->SetValue(LVariant("1.2.840.10008.5.1.4.1.1.2 "));
  // The explicit length 6 keeps the zero byte, which a plain C string would lose.
  set->GetElement(0x00001000)->SetValue(LVariant(AnsiString(std::string("1.2.3\0", 6))));
  std::unique_ptr<LDIMSEBase> message(CreateDIMSEMessage(set.get()));
  auto* store = dynamic_cast<LDIMSE_C_STORE_RQ*>(message.get());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->AffectedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(store->AffectedSOPClassUID.size(), 25u);
  EXPECT_EQ(store->AffectedSOPInstanceUID, "1.2.3");
  EXPECT_EQ(store->AffectedSOPInstanceUID.size(), 5u);
}

// A response takes its message ID and UIDs from the request it is constructed from. The 7 is the
// sample value of element 0x0110.
TEST(DIMSEMessages, ResponsesCopyTheirRequest) {
  auto set = CommandSet(0x0001, true);
  std::unique_ptr<LDIMSEBase> message(CreateDIMSEMessage(set.get()));
  auto* request = static_cast<LDIMSE_C_STORE_RQ*>(message.get());
  LDIMSE_C_STORE_RSP response(request);
  EXPECT_EQ(response.MessageIDBeingRespondedTo, 7);
  EXPECT_EQ(response.AffectedSOPClassUID, request->AffectedSOPClassUID);
  EXPECT_EQ(response.AffectedSOPInstanceUID, request->AffectedSOPInstanceUID);
  EXPECT_EQ(response.Status, 0);
  EXPECT_EQ(response.DataSetType, kNoDataSet);

  LDIMSE_N_ACTION_RQ action;
  action.RequestedSOPClassUID = "1.2.840.10008.1.20.1";
  action.RequestedSOPInstanceUID = "1.2.840.10008.1.20.1.1";
  action.MessageID = 5;
  action.ActionTypeID = 2;
  LDIMSE_N_ACTION_RSP actionResponse(&action);
  // The request names its target in the Requested fields while the response carries the same UIDs
  // in its Affected fields, so the copy crosses names.
  EXPECT_EQ(actionResponse.AffectedSOPClassUID, action.RequestedSOPClassUID);
  EXPECT_EQ(actionResponse.AffectedSOPInstanceUID, action.RequestedSOPInstanceUID);
  EXPECT_EQ(actionResponse.ActionTypeID, 2);
  EXPECT_EQ(actionResponse.MessageIDBeingRespondedTo, 5);

  LDIMSE_C_FIND_RQ find;
  LDIMSE_C_FIND_RSP findResponse(&find);
  // Unlike the store response above, a find response starts out announcing a data set. Both 0x0000
  // and 0x0102 count as a data set being present.
  EXPECT_EQ(findResponse.DataSetType, 0x0000);
  EXPECT_FALSE(findResponse.HasNoDataSet());
  findResponse.DataSetType = 0x0102;
  EXPECT_FALSE(findResponse.HasNoDataSet());
}

TEST(DIMSEMessages, AttributeListOfNGetRequest) {
  LDIMSE_N_GET_RQ get;
  // A default request already carries two attributes of 4 bytes each: the bare 66 bytes from the
  // table plus 8 make 74.
  ByteVector bytes = EncodeToBytes(get, dicom::kLittleEndian);
  EXPECT_EQ(bytes.size(), 74u);
  // The last 16 bytes are the element's 8-byte header and the two tags, each written as group then
  // element in little-endian order: (2110,0010) and (2110,0020).
  EXPECT_EQ(ByteVector(bytes.end() - 16, bytes.end()), HexBytes("0000 0510 08000000 1021 1000 1021 2000"));
  get.AttributeIdentifierList.clear();
  bytes = EncodeToBytes(get, dicom::kLittleEndian);
  // An empty list still leaves its header in the message, with length zero.
  EXPECT_EQ(ByteVector(bytes.end() - 8, bytes.end()), HexBytes("0000 0510 00000000"));
  // A received list is not read.
  std::unique_ptr<LDIMSEBase> decoded = Decoded(EncodeToBytes(*std::make_unique<LDIMSE_N_GET_RQ>(), dicom::kLittleEndian));
  EXPECT_TRUE(static_cast<LDIMSE_N_GET_RQ*>(decoded.get())->AttributeIdentifierList.empty());
}

// A peer's C-CANCEL-RQ is a message of its own, not an unknown command that ends the association.
TEST(DIMSEMessages, CancelIsDecoded) {
  LDIMSE_C_CANCEL_RQ cancel;
  cancel.MessageIDBeingRespondedTo = 7;
  std::unique_ptr<LDIMSEBase> decoded = Decoded(EncodeToBytes(cancel, dicom::kLittleEndian));
  auto* got = dynamic_cast<LDIMSE_C_CANCEL_RQ*>(decoded.get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetCommandField(), 0x0FFF);
  EXPECT_EQ(got->MessageIDBeingRespondedTo, 7);
  EXPECT_TRUE(got->HasNoDataSet());
  // A cancel names the message to stop but no SOP class, so callers must expect an empty UID here.
  EXPECT_EQ(got->GetSOPClassUID(), "");
}

TEST(DIMSEMessages, FactoryRefusesUnknownCommands) {
  // The sets are otherwise full, so the refusal can come from nothing but the command code.
  for (uint16_t command : {0x0000, 0x0002, 0x8000}) {
    auto set = CommandSet(command, true);
    EXPECT_EQ(CreateDIMSEMessage(set.get()), nullptr) << command;
  }
  // A set with elements but no command code, and a null set, are also answered with null.
  dicom::DIMSESetHandle noCommand(kImplicitLE, "");
  noCommand.GetElement(0x00000110)->SetValue(LVariant(uint16_t(1)));
  EXPECT_EQ(CreateDIMSEMessage(&noCommand), nullptr);
  EXPECT_EQ(CreateDIMSEMessage(nullptr), nullptr);
}

TEST(DIMSEStatus, TextsAndUnknownCodes) {
  EXPECT_EQ(DIMSEStatusMap::Instance().Count(), 29u);
  EXPECT_EQ(DIMSEStatusText(0xA700), "(0xA700)Out of Resources");
  EXPECT_EQ(DIMSEStatusText(0x0122), "(0x0122) Class not supported");
  const AnsiString warning = DIMSEStatusText(0xFF01);
  // The prefix "(0xFF01)" takes 8 characters and the text 133; here the length alone is pinned.
  EXPECT_EQ(warning.size(), 8u + 133u);
  EXPECT_EQ(DIMSEStatusText(0x0106), "(0x0106)nvalid attribute value");
  EXPECT_EQ(DIMSEStatusText(0xC000), "(0xC000)Unable to process From 0xC000--0xCFFF");
  // Codes without an entry give the bare number. 0xC001 is among them although the text of 0xC000
  // names a range: the lookup goes by exact code.
  for (uint16_t code : {0xB000, 0xC001, 0x0001}) {
    char want[16];
    snprintf(want, sizeof want, "(0x%04X)", code);
    EXPECT_EQ(DIMSEStatusText(code), want);
  }
}

// The dump: lines only at level 2, the status line of a failed response always, and peer texts
// escaped so they cannot forge log records.
TEST(DIMSEMessages, DumpLinesAndStatusLine) {
  CapturingLogSink sink;
  LDIMSE_C_FIND_RQ find;
  // The pending status 0xFF00 is not a failure and logs nothing at the sink's initial verbosity,
  // whereas 0xA700 logs its status text at level 1.
  LDIMSE_C_FIND_RSP pending(&find);
  pending.Status = 0xFF00;
  pending.Dump();
  EXPECT_TRUE(sink.Records().empty());
  pending.Status = 0xA700;
  pending.Dump();
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].level, 1);
  EXPECT_EQ(sink.Records()[0].tag, u"DIMSE_C_FIND_RSP");
  EXPECT_EQ(sink.Records()[0].text, u"(0xA700)Out of Resources");

  sink.SetVerbosity(2);
  LDIMSE_C_ECHO_RQ echo;
  LDIMSE_C_ECHO_RSP reply(&echo);
  reply.AffectedSOPClassUID = "1.2.840.10008.1.1";
  reply.MessageIDBeingRespondedTo = 1;
  // Encoding writes the dump itself, so the returned bytes are not needed.
  EncodeToBytes(reply, dicom::kLittleEndian);
  const auto records = sink.Records();
  // Record 0 is the failure line from above; the reply adds a header and four fields.
  ASSERT_EQ(records.size(), 1u + 5u);
  EXPECT_TRUE(records[1].text.Contains(u"<--- SENT C-ECHO-RSP ("));
  EXPECT_TRUE(records[2].text.Contains(u"Affected SOP Class UID:1.2.840.10008.1.1("));
  EXPECT_EQ(records[3].text, u"Message ID:0x0001");
  EXPECT_EQ(records[4].text, u"Data Set Type:0x0101");
  EXPECT_EQ(records[5].text, u"Status:0x0000");

  LDIMSE_C_STORE_RQ store;
  // Unescaped, the line break would let the rest of this text pass for a log line of its own.
  store.AffectedSOPInstanceUID = AnsiString("1.2\r\nFAKE");
  store.Dump();
  EXPECT_TRUE(sink.Contains(u"Affected SOP Instance UID:1.2\\x0D\\x0AFAKE"));
}

/*
 * Checks the encoding and decoding of DICOM PDUs on whole byte vectors, without a socket.
 * DecodeWhole does the connection's part: it reads the length from the 6-byte header and passes
 * only the body to DecodePDUBody. The main check is that decoding and encoding again gives the
 * same bytes, applied to captured requests, single PDUs and a whole conversation. PDataPDU and PDV
 * build input by hand, so that control bytes and lengths can be chosen freely or damaged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/PDUs.h"
#include "SysUtils/MemoryStream.h"
#include "ThrownText.h"
#include "PDataBytes.h"
#include "WireBytes.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error; the caller's size check has to
// catch that.
ByteVector Fixture(const std::string& name) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/tests/DicomNet/fixtures/" + name, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

// Decodes a whole PDU (header and body) as the connection does.
std::unique_ptr<LPDUBase> DecodeWhole(ByteVector bytes, uint32_t maxPData = 65536) {
  // The length is big-endian in bytes 2 to 5 and leaves out the 6 header bytes. The header is read
  // unconditionally, so the caller must pass at least 6 bytes.
  const uint32_t length = static_cast<uint32_t>(bytes[2]) << 24 | bytes[3] << 16 | bytes[4] << 8 | bytes[5];
  EXPECT_EQ(length + 6, bytes.size());
  ByteVector body(bytes.begin() + 6, bytes.end());
  return DecodePDUBody(bytes[0], body.data(), static_cast<uint32_t>(body.size()), maxPData);
}

ByteVector U32BE(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace

// Shared with the reassembly tests.
ByteVector PDataPDU(const std::vector<ByteVector>& pdvs) {
  ByteVector body;
  for (const ByteVector& pdv : pdvs) body = body + pdv;
  return ByteVector{4, 0} + U32BE(static_cast<uint32_t>(body.size())) + body;
}

// The PDV length counts the context ID and control byte but not its own 4 bytes: "abcd" gives 4 +
// 2 = 6. In the control byte, bit 0 marks a command and bit 1 the last fragment, so 0x03 is a
// complete command and 0x00 a data fragment with more to come.
ByteVector PDV(uint8_t context, uint8_t control, const ByteVector& value) {
  return U32BE(static_cast<uint32_t>(value.size() + 2)) + ByteVector{context, control} + value;
}

ByteVector EchoCommand() {
  LDIMSE_C_ECHO_RQ echo;
  echo.AffectedSOPClassUID = "1.2.840.10008.1.1";
  echo.MessageID = 3;
  return EncodeToBytes(echo, dicom::kLittleEndian);
}

TEST(PDUs, CapturedAssociationRequestsDecode) {
  struct Case {
    const char* file;
    const char* calling;
    // 0 stands for a count that is not pinned: the test then asks only for more than 50 contexts,
    // with CT among them.
    size_t contexts;
  } cases[] = {{"echoscu_associate_rq.bin", "ECHOSCU", 1}, {"storescu_associate_rq.bin", "STORESCU", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ByteVector bytes = Fixture(c.file);
    // 74 bytes are the header and fixed fields of a request without items. Asserting this first
    // also keeps DecodeWhole from reading the header of an empty vector.
    ASSERT_GT(bytes.size(), 74u);
    std::unique_ptr<LPDUBase> pdu = DecodeWhole(bytes);
    ASSERT_EQ(pdu->GetType(), kPDUAssociateRQ);
    auto* rq = static_cast<LPDUAssociateRQ*>(pdu.get());
    EXPECT_EQ(rq->ProtocolVersion, 1);
    EXPECT_EQ(rq->CalledAETitle, "STRANDEL_SCP");
    EXPECT_EQ(rq->CallingAETitle, c.calling);
    auto* app = static_cast<LItemAppContext*>(rq->FindByType(kItemAppContext));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->UID, "1.2.840.10008.3.1.1.1");  // sent with a trailing space pad
    // The maximum length sits inside the user information item, so FindByType has to descend into
    // nested items. The loop below, by contrast, walks only the top level.
    auto* max = static_cast<LItemMaxSubLength*>(rq->FindByType(kItemMaxLength));
    ASSERT_TRUE(max);
    EXPECT_EQ(max->MaxLength, 16384u);
    auto* version = static_cast<LItemImplVerName*>(rq->FindByType(kItemImplVersionName));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->Name, "OFFIS_DCMTK_367");
    size_t contexts = 0;
    bool ctProposed = false;
    for (LItemBase* item : rq->Items) {
      if (item->GetType() != kItemPreContextRQ) continue;
      ++contexts;
      auto* context = static_cast<LItemPreContexRQ*>(item);
      EXPECT_EQ(context->PresentationContextID % 2, 1);
      auto* abstract = static_cast<LItemAbstractSyntax*>(context->FindByType(kItemAbstractSyntax));
      ASSERT_TRUE(abstract);
      if (abstract->UID == "1.2.840.10008.5.1.4.1.1.2") ctProposed = true;
      EXPECT_TRUE(context->FindByType(kItemTransferSyntax));
    }
    if (c.contexts) {
      EXPECT_EQ(contexts, c.contexts);
      EXPECT_EQ(static_cast<LItemAbstractSyntax*>(rq->FindByType(kItemAbstractSyntax))->UID, "1.2.840.10008.1.1");
    } else {
      EXPECT_GT(contexts, 50u);
      EXPECT_TRUE(ctProposed);
    }
    // Re-encoding is a fixed point after the padding has been dropped.
    const ByteVector once = EncodeToBytes(*rq);
    EXPECT_EQ(EncodeToBytes(*DecodeWhole(once)), once);
  }
}

TEST(PDUs, EveryPDURoundTrips) {
  LPDUAssociateAC ac;
  ac.ProtocolVersion = 1;
  ac.CalledAETitle = "STORAGE_AE";
  ac.CallingAETitle = "MODALITY";
  ac.AddItem(new LItemAppContext("1.2.840.10008.3.1.1.1"));
  auto* user = new LItemUserInfo;
  user->AddItem(new LItemMaxSubLength(32768));
  ac.AddItem(user);
  LPDUAssociateRJ rj;
  rj.Result = 2;
  rj.Source = 3;
  rj.Reason = 1;
  LPDUAReleaseRQ releaseRQ;
  LPDUAReleaseRP releaseRP;
  LPDUAAbort abort(2, 6);
  LPDUPDataTF command;
  command.PresentationContextID = 5;
  auto* echo = new LDIMSE_C_ECHO_RQ;
  echo->AffectedSOPClassUID = "1.2.840.10008.1.1";
  command.SetMessage(echo);
  LPDUPDataTF data;
  data.PresentationContextID = 7;
  auto* stream = new LMemoryStream;
  stream->WriteBuffer("\x08\x00\x16\x00\x02\x00\x00\x00\x31\x00", 10);
  data.SetDataStream(stream);
  data.SetLastFragment(1);
  LPDUBase* all[] = {&ac, &rj, &releaseRQ, &releaseRP, &abort, &command, &data};
  for (LPDUBase* pdu : all) {
    SCOPED_TRACE(int(pdu->GetType()));
    const ByteVector bytes = EncodeToBytes(*pdu);
    // GetLength is the size of the whole PDU, header included, not the value written in the length
    // field.
    EXPECT_EQ(bytes.size(), pdu->GetLength());
    std::unique_ptr<LPDUBase> decoded = DecodeWhole(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetType(), pdu->GetType());
    EXPECT_EQ(EncodeToBytes(*decoded), bytes);
  }
  EXPECT_EQ(EncodeToBytes(rj), HexBytes("03 00 00000004 00 02 03 01"));
  EXPECT_EQ(EncodeToBytes(abort), HexBytes("07 00 00000004 00 00 02 06"));
  EXPECT_EQ(EncodeToBytes(releaseRQ), HexBytes("05 00 00000004 00000000"));
  // Offset 11 is the control byte: 6 header bytes, 4 of PDV length and 1 of context ID come before
  // it. SetMessage alone yields 0x03, command and last; for a data stream SetLastFragment decides
  // between 0x02 and 0x00.
  EXPECT_EQ(EncodeToBytes(command)[11], 0x03);
  EXPECT_EQ(EncodeToBytes(data)[11], 0x02);
  data.SetLastFragment(0);
  EXPECT_EQ(EncodeToBytes(data)[11], 0x00);
}

TEST(PDUs, AETitlesArePaddedCutAndTrimmed) {
  LPDUAssociateRQ rq;
  rq.CalledAETitle = "ABC";
  rq.CallingAETitle = "ABCDEFGHIJKLMNOPQRST";
  // 6 header bytes, 2 for the version, 2 reserved, 16 for each title and 32 reserved make 74. The
  // called title thus starts at offset 10 and the calling title at 26, where its 20 letters are
  // cut to 16.
  EXPECT_EQ(rq.GetLength(), 74u);
  const ByteVector bytes = EncodeToBytes(rq);
  ASSERT_EQ(bytes.size(), 74u);
  EXPECT_EQ(ByteVector(bytes.begin() + 2, bytes.begin() + 6), U32BE(68));
  EXPECT_EQ(ByteVector(bytes.begin() + 10, bytes.begin() + 26), Ascii("ABC             "));
  EXPECT_EQ(ByteVector(bytes.begin() + 26, bytes.begin() + 42), Ascii("ABCDEFGHIJKLMNOP"));

  ByteVector nulPadded = bytes;
  // Overwrites the padding behind ABC, offsets 13 to 25, with zeros. A decoder that only trimmed
  // trailing zeros would keep the X at offset 20; it must cut at the first zero.
  for (size_t i = 13; i < 26; ++i) nulPadded.at(i) = 0;
  nulPadded[20] = 'X';  // after the first NUL: cut away
  std::unique_ptr<LPDUBase> pdu = DecodeWhole(nulPadded);
  auto* rq2 = static_cast<LPDUAssociateRQ*>(pdu.get());
  EXPECT_EQ(rq2->CalledAETitle, "ABC");
  EXPECT_EQ(rq2->CallingAETitle, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(rq2->GetItemCount(), 0);
}

TEST(PDUs, PDataWithSeveralPDVs) {
  const ByteVector command = EchoCommand();
  struct Case {
    const char* name;
    std::vector<ByteVector> pdvs;
    // isLast follows the final PDV: a complete command (0x03) followed by an open data fragment
    // (0x00) gives 0. A message exists only once the command is whole, so its first 20 bytes leave
    // GetMessage null.
    uint8_t isCommand, isDataSet, isLast;
    bool message;
    size_t pdvCount;
  } cases[] = {
      {"command only", {PDV(1, 0x03, command)}, 1, 0, 1, true, 1},
      {"command and last data", {PDV(1, 0x03, command), PDV(1, 0x02, Ascii("abcd"))}, 1, 1, 1, true, 2},
      {"command and data fragment", {PDV(1, 0x03, command), PDV(1, 0x00, Ascii("abcd"))}, 1, 1, 0, true, 2},
      {"two data fragments", {PDV(1, 0x00, Ascii("ab")), PDV(1, 0x02, Ascii("cd"))}, 0, 1, 1, false, 2},
      {"command fragment", {PDV(1, 0x01, ByteVector(command.begin(), command.begin() + 20))}, 1, 0, 0, false, 1},
      {"empty data value", {PDV(3, 0x02, {})}, 0, 1, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LPDUBase> pdu = DecodeWhole(PDataPDU(c.pdvs));
    auto* data = static_cast<LPDUPDataTF*>(pdu.get());
    EXPECT_EQ(data->IsCommand(), c.isCommand);
    EXPECT_EQ(data->IsDataSet(), c.isDataSet);
    EXPECT_EQ(data->IsLastFragment(), c.isLast);
    EXPECT_EQ(data->GetMessage() != nullptr, c.message);
    EXPECT_EQ(data->PDVs.size(), c.pdvCount);
  }
  std::unique_ptr<LPDUBase> pdu = DecodeWhole(PDataPDU({PDV(1, 0x00, Ascii("ab")), PDV(1, 0x02, Ascii("cd"))}));
  // Yields the first data PDV only, 2 bytes and not the joined 4; whoever needs the full data has
  // to go through PDVs.
  LStream* first = static_cast<LPDUPDataTF*>(pdu.get())->GetDataStream();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetSize(), 2u);
  // A tail too short for a PDV header is ignored.
  ByteVector tail = PDataPDU({PDV(1, 0x03, command)}) + HexBytes("0000 00");
  // Adds the 3 stray bytes to the low length byte, so that the header matches the vector. There is
  // no carry into the next byte, so this works only while the low byte is below 253.
  tail[5] += 3;
  EXPECT_EQ(static_cast<LPDUPDataTF*>(DecodeWhole(tail).get())->PDVs.size(), 1u);
}

// Bytes 6 to 9 hold the first PDV's length, which is 6 for a 4-byte value. 1 is too small for
// context ID and control byte, 7 runs one byte past the body, and 0xFF in the top byte gives
// 0xFF000006. The PDU length stays correct, so it is the body decoder that must throw.
TEST(PDUs, CraftedLengthsAreRefused) {
  const ByteVector value = Ascii("abcd");
  ByteVector tooShort = PDataPDU({PDV(1, 0x02, value)});
  tooShort[9] = 1;  // PDV length 1
  ByteVector tooLong = PDataPDU({PDV(1, 0x02, value)});
  tooLong[9] = 7;  // one byte more than the body holds
  ByteVector huge = PDataPDU({PDV(1, 0x02, value)});
  huge[6] = 0xFF;  // PDV length near 4 GiB
  for (ByteVector* bytes : {&tooShort, &tooLong, &huge}) EXPECT_FALSE(ThrownText([&] { DecodeWhole(*bytes); }).empty());

  uint8_t body[4] = {};
  EXPECT_FALSE(ThrownText([&] { (void)DecodePDUBody(kPDUPDataTF, body, 0, 16384); }).empty());
  // The limit is inclusive: 16384 passes, 16385 does not. Association PDUs are held to their own
  // constant, not to the P-DATA limit passed in.
  EXPECT_FALSE(ThrownText([&] { CheckPDUHeader(kPDUPDataTF, 16385, 16384); }).empty());
  EXPECT_TRUE(ThrownText([&] { CheckPDUHeader(kPDUPDataTF, 16384, 16384); }).empty());
  EXPECT_FALSE(ThrownText([&] { CheckPDUHeader(kPDUAssociateRQ, kMaxAssociationPDULength + 1, 16384); }).empty());
  EXPECT_FALSE(ThrownText([&] { CheckPDUHeader(0x08, 4, 16384); }).empty());
  EXPECT_FALSE(ThrownText([&] { CheckPDUHeader(0x00, 4, 16384); }).empty());
  // Fixed bodies shorter than their fields.
  EXPECT_EQ(ThrownText([&] { (void)DecodePDUBody(kPDUAbort, body, 3, 16384); }), dicom::kBufferOverrun);
  EXPECT_FALSE(ThrownText([&] { (void)DecodePDUBody(kPDUAssociateRQ, body, 4, 16384); }).empty());

  // An unfilled P-DATA PDU still reports a length, 6 + 4 + 2 = 12 for a PDV without a value, but
  // cannot be encoded. Once Command announces a message and none is set, even the length cannot be
  // computed.
  LPDUPDataTF fresh;
  EXPECT_EQ(fresh.GetLength(), 12u);
  EXPECT_EQ(ThrownText([&] { EncodeToBytes(fresh); }), kPDVNotSet);
  fresh.Command = 1;
  EXPECT_EQ(ThrownText([&] { (void)fresh.GetLength(); }), kPDVNotSet);
}

// A reason number has a meaning only together with its source, so both are looked up as a pair.
// The unknown pairs tried here give an empty string, not null.
TEST(PDUs, RejectAndAbortTexts) {
  EXPECT_STREQ(RejectReasonText(2, 2), "protocol-version-not-supported");
  EXPECT_STREQ(RejectReasonText(1, 7), "called-AE-title-not-recognized");
  EXPECT_STREQ(RejectReasonText(2, 3), "");
  EXPECT_STREQ(RejectReasonText(5, 1), "");
  EXPECT_STREQ(RejectReasonText(3, 8), "");
  EXPECT_STREQ(RejectSourceText(3), "DICOM UL service-provider (Presentation related function)TE");
  EXPECT_STREQ(AbortSourceText(2), "DICOM UL service-provider (initiated abort)");
  EXPECT_STREQ(AbortReasonText(6), "invalid-PDU-parameter value");
  EXPECT_STREQ(AbortReasonText(7), "");
}

namespace {

// One PDU as a text2pcap packet: its direction mark, then offset and hex lines.
void AppendPacket(std::string& text, char direction, const ByteVector& bytes) {
  text += direction;
  text += '\n';
  char piece[32];
  // A line starts every 16 bytes with the offset in six hex digits, and the newline goes before
  // each offset but the first. A 20-byte PDU gives lines at 000000 and 000010.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      snprintf(piece, sizeof piece, "%s%06zx", i ? "\n" : "", i);
      text += piece;
    }
    snprintf(piece, sizeof piece, " %02x", bytes[i]);
    text += piece;
  }
  text += '\n';
}

}  // namespace

// A whole association in our encodings: negotiation, a C-STORE with its data set in two
// fragments, the response, release; then a rejected and an aborted one. With PDU_EXPORT_FILE set
// the PDUs are written for a dissector to read (peer_pdu_tshark.sh).
TEST(PDUs, ConversationEncodes) {
  LPDUAssociateRQ rq;
  rq.ProtocolVersion = 1;
  rq.CalledAETitle = "STORAGE_AE";
  rq.CallingAETitle = "MODALITY";
  rq.AddItem(new LItemAppContext("1.2.840.10008.3.1.1.1"));
  auto* context = new LItemPreContexRQ;
  context->PresentationContextID = 1;
  context->AddItem(new LItemAbstractSyntax("1.2.840.10008.5.1.4.1.1.2"));
  context->AddItem(new LItemTransferSyntax("1.2.840.10008.1.2.1"));
  context->AddItem(new LItemTransferSyntax("1.2.840.10008.1.2"));
  rq.AddItem(context);
  auto* user = new LItemUserInfo;
  user->AddItem(new LItemMaxSubLength(16384));
  user->AddItem(new LItemImplClassUID("1.2.826.0.1.3680043.9.7777"));
  auto* role = new LItemSCPSCURoleSel;
  role->SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
  role->SCURole = 1;
  user->AddItem(role);
  user->AddItem(new LItemImplVerName("STRANDEL_1"));
  rq.AddItem(user);

  LDcmPresContexts accepted;
  // The inner call returns the context's index, which the outer one needs. Only implicit is
  // accepted although explicit was proposed first, so the data set below has to be written in
  // implicit syntax.
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.5.1.4.1.1.2", 0, 1), "1.2.840.10008.1.2");
  LPDUAssociateAC ac;
  ac.ProtocolVersion = 1;
  ac.CalledAETitle = rq.CalledAETitle;
  ac.CallingAETitle = rq.CallingAETitle;
  ac.AddItem(new LItemAppContext("1.2.840.10008.3.1.1.1"));
  ac.AddItem(new LItemPreContexAC(context, accepted));
  auto* answerUser = new LItemUserInfo;
  answerUser->AddItem(new LItemMaxSubLength(32768));
  answerUser->AddItem(new LItemImplClassUID("1.2.826.0.1.3680043.9.7777"));
  ac.AddItem(answerUser);

  auto* storeRQ = new LDIMSE_C_STORE_RQ;
  storeRQ->AffectedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
  storeRQ->AffectedSOPInstanceUID = "1.2.826.0.1.3680043.9.7777.1";
  storeRQ->MessageID = 1;
  storeRQ->DataSetType = 0x0102;
  LPDUPDataTF command;
  command.SetMessage(storeRQ);
  // Patient name and ID in implicit little endian, split over two fragments.
  const ByteVector dataSet = HexBytes("1000 1000 0800 0000") + Ascii("Doe^John") + HexBytes("1000 2000 0600 0000") + Ascii("PID-01");
  LPDUPDataTF first, second;
  auto* part1 = new LMemoryStream;
  // The cut after 10 bytes falls inside the first value, behind its 8 header bytes and "Do":
  // fragments need not end at element boundaries. The second fragment gets the other 20 bytes and
  // is the one marked last.
  part1->WriteBuffer(dataSet.data(), 10);
  first.SetDataStream(part1);
  auto* part2 = new LMemoryStream;
  part2->WriteBuffer(dataSet.data() + 10, static_cast<uint32_t>(dataSet.size() - 10));
  second.SetDataStream(part2);
  second.SetLastFragment(1);
  LPDUPDataTF response;
  response.SetMessage(new LDIMSE_C_STORE_RSP(storeRQ));
  LPDUAReleaseRQ releaseRQ;
  LPDUAReleaseRP releaseRP;
  LPDUAssociateRJ rj;
  rj.Reason = 7;
  LPDUAAbort abort(2, 2);

  std::string text;
  std::vector<std::pair<char, LPDUBase*>> first_conversation = {{'O', &rq}, {'I', &ac}, {'O', &command}, {'O', &first}, {'O', &second},
                                                                {'I', &response}, {'O', &releaseRQ}, {'I', &releaseRP}};
  for (auto& [direction, pdu] : first_conversation) {
    const ByteVector bytes = EncodeToBytes(*pdu);
    EXPECT_EQ(EncodeToBytes(*DecodeWhole(bytes)), bytes);
    AppendPacket(text, direction, bytes);
  }
  // These associations end with the acceptor's first answer, so each text holds just two packets.
  std::string refused, aborted;
  AppendPacket(refused, 'O', EncodeToBytes(rq));
  AppendPacket(refused, 'I', EncodeToBytes(rj));
  AppendPacket(aborted, 'O', EncodeToBytes(rq));
  AppendPacket(aborted, 'I', EncodeToBytes(abort));
  if (const char* file = std::getenv("PDU_EXPORT_FILE")) {
    std::ofstream(std::string(file) + ".store") << text;
    std::ofstream(std::string(file) + ".reject") << refused;
    std::ofstream(std::string(file) + ".abort") << aborted;
  }
}

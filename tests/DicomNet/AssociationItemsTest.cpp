/*
 * Checks the items of a DICOM association request or answer as bytes and as objects. Most tests
 * build items, encode them and compare with hand-written hex, or decode bytes through a bounded
 * window and look at the result or the error text thrown. One helper supplies an encoded sample of
 * each kind to both the round-trip and the truncation test. The later tests cover nesting depth,
 * searching by type, and how a proposed presentation context is matched against the configured
 * ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DicomNet/AssociationItems.h"
#include "DicomNet/DcmPresContexts.h"
#include "TestUids.h"
#include "ThrownText.h"
#include "WireBytes.h"

namespace {

// Sorts after both kImplicit and kExplicit as a UID, which the answer rule cases depend on.
const char* const kJpegLossless = "1.2.840.10008.1.2.4.70";

// Reads one item and expects the whole input to be consumed, even when the type is unknown and the
// result is null. The byte vector is a parameter and dies on return, so the item must hold its own
// data. Errors reach the caller as exceptions.
std::unique_ptr<LItemBase> Decode(ByteVector bytes) {
  dicom::Buffer in = WindowOver(bytes);
  std::unique_ptr<LItemBase> item(ReadItem(in));
  EXPECT_EQ(in.GetPosition(), bytes.size());
  return item;
}

// Builds a request the caller owns, keeping the syntaxes in the given order. A null abstract
// leaves that sub-item out, which the answer rule needs for one of its cases.
LItemPreContexRQ* Proposal(uint8_t id, const char* abstract, std::vector<const char*> syntaxes) {
  auto* rq = new LItemPreContexRQ;
  rq->PresentationContextID = id;
  if (abstract) rq->AddItem(new LItemAbstractSyntax(abstract));
  for (const char* uid : syntaxes) rq->AddItem(new LItemTransferSyntax(uid));
  return rq;
}

// One of each of the eleven item kinds, as encoded bytes.
std::vector<ByteVector> EveryItemKind() {
  LItemAppContext app("1.2.840.10008.3.1.1.1");
  std::unique_ptr<LItemPreContexRQ> rq(Proposal(3, kCT, {kExplicit, kImplicit}));
  LDcmPresContexts accepted;
  // Only implicit is configured, so of the two proposed syntaxes the answer below carries just
  // that one.
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax(kCT, 0, 1), kImplicit);
  LItemPreContexAC ac(rq.get(), accepted);
  LItemUserInfo user;
  user.AddItem(new LItemMaxSubLength(32768));
  user.AddItem(new LItemImplClassUID("1.2.3.4.5"));
  user.AddItem(new LItemImplVerName("STRANDEL_1"));
  auto* role = new LItemSCPSCURoleSel;
  role->SOPClassUID = "1.2.840.10008.1.20.1";
  role->SCPRole = 1;
  user.AddItem(role);
  std::vector<ByteVector> all = {EncodeToBytes(app), EncodeToBytes(*rq), EncodeToBytes(ac), EncodeToBytes(user)};
  // The four sub-items are encoded again on their own. With the four top-level items, the window
  // and the two syntaxes of the request that makes 4 + 4 + 1 + 2 = 11.
  for (int i = 0; i < 4; ++i) all.push_back(EncodeToBytes(*user.GetItem(i)));
  all.push_back(HexBytes("53 00 00 04 00 05 00 01"));  // the asynchronous operations window
  all.push_back(EncodeToBytes(*rq->GetItem(0)));
  all.push_back(EncodeToBytes(*rq->GetItem(1)));
  return all;
}

}  // namespace

TEST(AssociationItems, FixedByteLayouts) {
  LItemMaxSubLength max(16384);
  // Type, a zero byte, a 16-bit big-endian length, then the 32-bit value: 16384 is 0x4000.
  EXPECT_EQ(EncodeToBytes(max), HexBytes("51 00 00 04 00 00 40 00"));

  LItemSCPSCURoleSel role;
  role.SOPClassUID = "1.2.840.10008.1.20.1";
  role.SCURole = 0;
  role.SCPRole = 1;
  // The length 0x18 is 24: two bytes of UID length, the 20-byte UID and two role bytes, SCU before
  // SCP.
  EXPECT_EQ(EncodeToBytes(role), HexBytes("54 00 00 18 00 14") + Ascii("1.2.840.10008.1.20.1") + HexBytes("00 01"));

  // Odd-length UIDs are written as they are: no fill byte, no terminator.
  LItemTransferSyntax ts(kImplicit);
  EXPECT_EQ(EncodeToBytes(ts), HexBytes("40 00 00 11") + Ascii(kImplicit));

  std::unique_ptr<LItemPreContexRQ> rq(Proposal(7, kCT, {kImplicit}));
  // The container length covers its own four fixed bytes and both sub-items with their headers: 4
  // + (4 + 25) + (4 + 17) = 54, or 0x36.
  EXPECT_EQ(EncodeToBytes(*rq), HexBytes("20 00 00 36 07 00 00 00 30 00 00 19") + Ascii(kCT) + HexBytes("40 00 00 11") +
                                    Ascii(kImplicit));
}

TEST(AssociationItems, EveryKindRoundTrips) {
  std::vector<uint8_t> seen;
  for (const ByteVector& bytes : EveryItemKind()) {
    std::unique_ptr<LItemBase> item = Decode(bytes);
    ASSERT_TRUE(item) << int(bytes[0]);
    EXPECT_EQ(item->GetType(), bytes[0]);
    // GetLength counts the four header bytes too, not just the value.
    EXPECT_EQ(item->GetLength(), bytes.size());
    EXPECT_EQ(EncodeToBytes(*item), bytes) << int(bytes[0]);
    std::unique_ptr<LItemBase> copy(CloneItem(item.get()));
    item.reset();  // the copy owns its own sub-items
    ASSERT_TRUE(copy);
    EXPECT_EQ(EncodeToBytes(*copy), bytes) << int(bytes[0]);
    seen.push_back(bytes[0]);
  }
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_EQ(CloneItem(nullptr), nullptr);
}

// Cutting any item short, or claiming more bytes than the window holds, fails inside the window;
// the exact-size vectors let the address sanitizer catch any read past them.
TEST(AssociationItems, TruncatedOrOverlongItemsFail) {
  for (const ByteVector& bytes : EveryItemKind()) {
    // Starts at an empty window and stops one byte short of the full item, so the header, the
    // fixed fields and nested items all get cut.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      ByteVector part(bytes.begin(), bytes.begin() + cut);
      const std::string error = ThrownText([&] { Decode(part); });
      EXPECT_FALSE(error.empty()) << int(bytes[0]) << " cut at " << cut;
    }
  }
  ByteVector overlong = HexBytes("52 00 00 09") + Ascii("1.2.3");
  EXPECT_EQ(ThrownText([&] { Decode(overlong); }), dicom::kBufferSkipOverrun);
  // An implementation class UID claiming more than remains inside its user information item.
  ByteVector user = HexBytes("50 00 00 09 52 00 00 09") + Ascii("1.2.3") + HexBytes("00 00 00 00");
  // The outer length 9 covers only the inner header and five characters. The four zero bytes after
  // it would satisfy the inner claim of 9, so this fails only if a sub-item is held to its
  // parent's window, not to the whole buffer.
  EXPECT_EQ(ThrownText([&] { Decode(user); }), dicom::kBufferSkipOverrun);
  // A fixed-size value shorter than its fields.
  ByteVector shortMax = HexBytes("51 00 00 02 00 01");
  // The two value bytes are present, so skipping succeeds; it is reading the four-byte field that
  // overruns, hence the other error text.
  EXPECT_EQ(ThrownText([&] { Decode(shortMax); }), dicom::kBufferOverrun);
}

// The outer length 0x18 is 8 + 6 + 10. The unknown 5F item in the middle must be stepped over by
// its own length for the 52 item after it to be found.
TEST(AssociationItems, UnknownSubItemsAreSkippedAndPaddingTrimmed) {
  ByteVector bytes = HexBytes("50 00 00 18 51 00 00 04 00 00 80 00 5F 00 00 02 AB CD 52 00 00 06") + Ascii("1.2.3") +
                     HexBytes("00");
  std::unique_ptr<LItemBase> item = Decode(bytes);
  auto* user = static_cast<LItemUserInfo*>(item.get());
  ASSERT_EQ(user->SubItems.Count(), 2);
  EXPECT_EQ(static_cast<LItemMaxSubLength*>(user->GetItem(0))->MaxLength, 32768u);
  EXPECT_EQ(static_cast<LItemImplClassUID*>(user->GetItem(1))->UID, "1.2.3");
  EXPECT_EQ(user->GetItem(1)->GetLength(), 9u);  // re-encoded without the pad byte
  EXPECT_EQ(user->GetItem(2), nullptr);

  ByteVector unknownTop = HexBytes("77 00 00 02 01 02");
  EXPECT_EQ(Decode(unknownTop), nullptr);

  ByteVector spaced = HexBytes("40 00 00 14") + Ascii("1.2.840.10008.1.2.1") + HexBytes("20");
  // The temporary item lives until the end of the full expression, so the UID is still valid while
  // it is compared.
  EXPECT_EQ(static_cast<LItemTransferSyntax*>(Decode(spaced).get())->UID, kExplicit);
}

TEST(AssociationItems, NestingIsBounded) {
  ByteVector bytes = HexBytes("51 00 00 04 00 00 10 00");
  for (int depth = 0; depth < 20; ++depth) {
    // Each wrap adds eight bytes, a header and four fixed bytes, and its length counts those four
    // plus the content: 12 for the first. All lengths agree, so the error must come from the depth
    // and not from a truncated item.
    ByteVector outer = HexBytes("20 00") + ByteVector{static_cast<uint8_t>((bytes.size() + 4) >> 8), static_cast<uint8_t>(bytes.size() + 4)} +
                       HexBytes("01 00 00 00") + bytes;
    bytes = outer;
  }
  EXPECT_FALSE(ThrownText([&] { Decode(bytes); }).empty());
}

TEST(AssociationItems, FindByTypeSearchesSubItemsInOrder) {
  LItemUserInfo user;
  EXPECT_EQ(user.FindByType(kItemMaxLength), nullptr);
  // The search tests the item itself before its sub-items.
  EXPECT_EQ(user.FindByType(kItemUserInfo), &user);
  // Answers as an association answer holds them: a refused one first, then two accepted ones.
  LDcmPresContexts accepted;
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax(kCT, 0, 1), kExplicit);
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.1.1", 0, 1), kImplicit);
  std::unique_ptr<LItemPreContexRQ> refused(Proposal(1, "1.2.3", {kImplicit}));
  std::unique_ptr<LItemPreContexRQ> ct(Proposal(3, kCT, {kExplicit}));
  std::unique_ptr<LItemPreContexRQ> echo(Proposal(5, "1.2.840.10008.1.1", {kImplicit}));
  LItemUserInfo holder;  // any container serves to hold the answers in order
  holder.AddItem(new LItemPreContexAC(refused.get(), accepted));
  holder.AddItem(new LItemPreContexAC(ct.get(), accepted));
  holder.AddItem(new LItemPreContexAC(echo.get(), accepted));
  // The refused answer holds no transfer syntax, so the search has to move on to the second one.
  // Finding kImplicit would mean it had reached the third answer first.
  auto* first = static_cast<LItemTransferSyntax*>(holder.FindByType(kItemTransferSyntax));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->UID, kExplicit);
}

// The acceptance rule: the abstract syntax must be configured, then the proposed transfer syntax
// that sorts first among those configured for it wins, whatever order the proposal used.
TEST(AssociationItems, PresentationContextAnswerRule) {
  LDcmPresContexts accepted;
  const int ct = accepted.AddAbstractSyntax(kCT, 0, 1);
  // Configured out of UID order on purpose for the cases: kImplicit is a prefix of kExplicit and
  // sorts before it, so the first case also fails if configuration order decides.
  accepted.AddTransferSyntax(ct, kExplicit);
  accepted.AddTransferSyntax(ct, kImplicit);
  accepted.AddTransferSyntax(ct, kJpegLossless);
  struct Case {
    const char* name;
    const char* abstract;
    std::vector<const char*> proposed;
    uint8_t result;
    const char* chosen;
  } cases[] = {
      {"first by UID order, not by proposal order", kCT, {kExplicit, kImplicit}, 0, kImplicit},
      {"only one configured", kCT, {"1.2.840.10008.1.2.4.90", kJpegLossless}, 0, kJpegLossless},
      {"explicit before jpeg", kCT, {kJpegLossless, kExplicit}, 0, kExplicit},
      {"abstract syntax not configured", "1.2.840.10008.5.1.4.1.1.7", {kImplicit}, 3, nullptr},
      {"abstract syntax differing in case of trailing text", "1.2.840.10008.5.1.4.1.1.2.1", {kImplicit}, 3, nullptr},
      {"no abstract syntax sub-item", nullptr, {kImplicit}, 3, nullptr},
      {"no transfer syntax", kCT, {}, 4, nullptr},
      {"no transfer syntax configured", kCT, {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2.5"}, 4, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LItemPreContexRQ> rq(Proposal(9, c.abstract, c.proposed));
    LItemPreContexAC ac(rq.get(), accepted);
    EXPECT_EQ(ac.PresentationContextID, 9) << c.name;
    EXPECT_EQ(ac.Result, c.result) << c.name;
    // A refused context has no sub-items; GetItem then gives null, which the cast keeps.
    auto* ts = static_cast<LItemTransferSyntax*>(ac.GetItem(0));
    if (c.chosen) {
      ASSERT_TRUE(ts) << c.name;
      EXPECT_EQ(ts->UID, c.chosen) << c.name;
      EXPECT_EQ(ac.SubItems.Count(), 1) << c.name;
    } else {
      EXPECT_EQ(ts, nullptr) << c.name;
    }
    // On the wire the answer carries only the ID, the result and the chosen syntax.
    ByteVector bytes = EncodeToBytes(ac);
    // After the four header bytes come the ID at 4, a reserved byte at 5 and the result at 6.
    EXPECT_EQ(bytes[4], 9);
    EXPECT_EQ(bytes[6], c.result);
  }
  // A null request is answered like one without an abstract syntax, with result 3, and its ID
  // falls back to 0.
  LItemPreContexAC none(nullptr, accepted);
  EXPECT_EQ(none.PresentationContextID, 0);
  EXPECT_EQ(none.Result, 3);
  EXPECT_STREQ(PresContextResultText(4), "transfer-syntaxes-not-supported (provider rejection)");
  // A code without a text gives an empty string, not null.
  EXPECT_STREQ(PresContextResultText(5), "");
}

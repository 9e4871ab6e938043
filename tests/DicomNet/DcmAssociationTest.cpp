/*
 * Drives the receiving side of an association: PDVs are packed into P-DATA PDUs, decoded and
 * handed to the state, which joins fragments into a command and its data set. The data set either
 * stays with the state, in memory or in a temporary file once it grows large, or goes to a sink
 * set after the command has arrived. Reset ends one message and makes room for the next, while the
 * registry keeps one state per connection. The tests pin the order of these calls, refusals,
 * clean-up of files and the opt-in fragment dumps.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "CountingStream.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DcmAssociation.h"
#include "DicomNet/DcmAssociationRegistry.h"
#include "DicomNet/DcmPresContexts.h"
#include "PDataBytes.h"
#include "SysUtils/MemoryStream.h"
#include "TempFolder.h"
#include "ThrownText.h"

// Needed to hand a changed copy of the environment to the child process below.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// An answer accepting context 1 (CT image storage) and 3 (verification), refusing 5.
std::unique_ptr<LPDUAssociateAC> Answer(uint32_t maxLength) {
  // What the acceptor supports. AddAbstractSyntax returns the handle under which AddTransferSyntax
  // files its syntax, hence the nested calls.
  LDcmPresContexts accepted;
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.5.1.4.1.1.2", 0, 1), "1.2.840.10008.1.2.1");
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.1.1", 0, 1), "1.2.840.10008.1.2");
  auto ac = std::make_unique<LPDUAssociateAC>();
  ac->CallingAETitle = "MODALITY";
  const char* abstracts[] = {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.1.1", "1.2.3.4"};
  const char* syntaxes[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2"};
  for (int i = 0; i < 3; ++i) {
    LItemPreContexRQ rq;
    // Gives the IDs 1, 3 and 5; DICOM requires presentation context IDs to be odd.
    rq.PresentationContextID = static_cast<uint8_t>(1 + 2 * i);
    rq.AddItem(new LItemAbstractSyntax(abstracts[i]));
    rq.AddItem(new LItemTransferSyntax(syntaxes[i]));
    ac->AddItem(new LItemPreContexAC(&rq, accepted));
  }
  auto* user = new LItemUserInfo;
  // The state cannot be constructed from an answer without this item, as the first test shows.
  user->AddItem(new LItemMaxSubLength(maxLength));
  user->AddItem(new LItemImplClassUID("1.2.3.4.5"));
  user->AddItem(new LItemImplVerName("STRANDEL"));
  ac->AddItem(user);
  return ac;
}

// The data set type keeps its default, which announces a data set. The message therefore stays
// incomplete after this command until the last data fragment arrives.
ByteVector StoreCommand() {
  LDIMSE_C_STORE_RQ store;
  store.AffectedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
  store.AffectedSOPInstanceUID = "1.2.3.4.5.6";
  store.MessageID = 9;
  return EncodeToBytes(store, dicom::kLittleEndian);
}

// Takes the PDVs of one PDU through the real decoder. The first 6 bytes are the PDU header: type,
// a reserved byte and a 4-byte length. The PDU is destroyed on return, so the state has to keep
// what it needs. Exceptions from decoding or from the state reach the caller.
void Feed(LDcmAssociation& state, const std::vector<ByteVector>& pdvs) {
  ByteVector bytes = PDataPDU(pdvs);
  ByteVector body(bytes.begin() + 6, bytes.end());
  std::unique_ptr<LPDUBase> pdu = DecodePDUBody(bytes[0], body.data(), static_cast<uint32_t>(body.size()), 0);
  state.OnPdu(*pdu);
}

std::string Collected(LDcmAssociation& state) {
  LMemoryStream out;
  state.CollectDataSet(&out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), out.GetSize());
}

// One repeated byte per fragment makes a lost or swapped fragment visible.
ByteVector Fragment(size_t size, char fill) { return ByteVector(size, static_cast<uint8_t>(fill)); }

}  // namespace

// The two limits must not be mixed up: GetMaxLength comes from the answer, GetPeerMaxLength from
// the second constructor argument.
TEST(DcmAssociation, AnswersAboutTheAcceptedContexts) {
  LDcmAssociation state(*Answer(32768), 16384);
  EXPECT_EQ(state.GetMaxLength(), 32768u);
  EXPECT_EQ(state.GetPeerMaxLength(), 16384u);
  EXPECT_EQ(state.FindAcceptedContext("1.2.840.10008.1.1"), 3);
  // This context is in the answer but was refused, so it is reported like an unknown one.
  EXPECT_EQ(state.FindAcceptedContext("1.2.3.4"), -1);
  EXPECT_EQ(state.GetTransferSyntaxFor("1.2.840.10008.5.1.4.1.1.2"), "1.2.840.10008.1.2.1");
  EXPECT_EQ(state.GetImplementationClassUID(), "1.2.3.4.5");
  EXPECT_EQ(state.GetImplementationVersionName(), "STRANDEL");
  EXPECT_EQ(state.GetCallingAETitle(), "MODALITY");
  LPDUAssociateAC noMax;
  EXPECT_EQ(ThrownText([&] { LDcmAssociation bad(noMax, 0); }), "ItemMaxSubLength is empty!");
  LPDUAReleaseRQ release;
  EXPECT_EQ(ThrownText([&] { state.OnPdu(release); }), "Not PDU_PDATATF type data!");
}

// Command and data set arriving in the PDV layouts peers use.
TEST(DcmAssociation, ReassemblesCommandAndData) {
  // In the PDV flags, bit 0x01 marks a command and bit 0x02 the last fragment: 0x03 is a final
  // command piece, 0x00 data with more to come, 0x02 the end of the data.
  const ByteVector store = StoreCommand();
  const ByteVector echo = EchoCommand();
  struct Case {
    const char* name;
    // The outer list holds PDUs, the inner one the PDVs of each. The split at 30 falls inside the
    // SOP class UID (bytes 20 to 45) and the split at 7 inside the first element's header, so
    // pieces must be joined before decoding.
    std::vector<std::vector<ByteVector>> pdus;
    uint16_t command;
    std::string data;
  } cases[] = {
      {"command only", {{PDV(3, 0x03, echo)}}, 0x0030, ""},
      {"command and data in one PDU", {{PDV(1, 0x03, store), PDV(1, 0x02, Ascii("abc"))}}, 0x0001, "abc"},
      {"several data PDVs per PDU", {{PDV(1, 0x03, store)}, {PDV(1, 0x00, Ascii("ab")), PDV(1, 0x00, Ascii("cd")), PDV(1, 0x02, Ascii("e"))}}, 0x0001, "abcde"},
      {"command split over PDUs",
       {{PDV(1, 0x01, ByteVector(store.begin(), store.begin() + 30))}, {PDV(1, 0x03, ByteVector(store.begin() + 30, store.end()))}, {PDV(1, 0x02, Ascii("z"))}},
       0x0001, "z"},
      {"command split inside one PDU", {{PDV(3, 0x01, ByteVector(echo.begin(), echo.begin() + 7)), PDV(3, 0x03, ByteVector(echo.begin() + 7, echo.end()))}}, 0x0030, ""},
  };
  // One state serves the whole table, which also proves that Reset leaves nothing behind for the
  // next message.
  LDcmAssociation state(*Answer(32768), 16384);
  uint32_t commands = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.pdus.size(); ++i) {
      // Checked before each PDU, so a message that counts as complete too early fails here.
      EXPECT_FALSE(state.IsComplete());
      Feed(state, c.pdus[i]);
    }
    ASSERT_TRUE(state.IsComplete());
    ASSERT_TRUE(state.GetCommand());
    EXPECT_EQ(state.GetCommand()->GetCommandField(), c.command);
    // The count runs on across Reset and goes up once per message, even when its command came in
    // pieces.
    EXPECT_EQ(state.GetCommandCount(), ++commands);
    EXPECT_EQ(Collected(state), c.data);
    EXPECT_EQ(Collected(state), c.data);  // collecting removes nothing
    state.Reset();
    EXPECT_FALSE(state.HasCommand());
  }
  // Nothing is collected before the message is complete.
  Feed(state, {PDV(1, 0x03, store), PDV(1, 0x00, Ascii("abc"))});
  // The last data fragment has not arrived, so the output stays empty rather than holding a
  // partial "abc".
  EXPECT_EQ(Collected(state), "");
}

TEST(DcmAssociation, ProtocolViolationsAreRefused) {
  const ByteVector store = StoreCommand();
  struct Case {
    const char* name;
    // The PDUs are fed in order. In the cases with two PDUs the first is valid by itself and sets
    // up the conflict; in the echo case both PDVs share one PDU, and the echo announces no data
    // set.
    std::vector<std::vector<ByteVector>> pdus;
  } cases[] = {
      {"context not proposed", {{PDV(9, 0x03, store)}}},
      {"context refused", {{PDV(5, 0x03, EchoCommand())}}},
      {"data without a command", {{PDV(1, 0x02, Ascii("abc"))}}},
      {"data on another context", {{PDV(1, 0x03, store)}, {PDV(3, 0x02, Ascii("abc"))}}},
      {"command during a message", {{PDV(1, 0x03, store)}, {PDV(1, 0x03, store)}}},
      {"data after a complete echo", {{PDV(3, 0x03, EchoCommand()), PDV(3, 0x02, Ascii("x"))}}},
      {"undecodable command", {{PDV(1, 0x03, HexBytes("0000 0000 FFFFFFFF"))}}},
  };
  for (const Case& c : cases) {
    // A fresh state per case, so what a refusal leaves behind cannot influence the next one.
    LDcmAssociation state(*Answer(32768), 16384);
    std::string error;
    for (const auto& pdu : c.pdus) {
      // Feeding stops at the first refusal. The wording is left open: any non-empty exception text
      // passes.
      error = ThrownText([&] { Feed(state, pdu); });
      if (!error.empty()) break;
    }
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(DcmAssociation, SinkGetsFragmentsInOrderAsTheyArrive) {
  LDcmAssociation state(*Answer(32768), 16384);
  auto* sink = new LMemoryStream;
  // Content already in the sink, such as a file header written beforehand, must survive and must
  // not count as part of the data set.
  sink->WriteBuffer("HEAD", 4);
  Feed(state, {PDV(1, 0x03, StoreCommand())});
  // The sink is set between the command and the first data fragment, so the data has somewhere to
  // go from the start.
  state.SetSink(sink);
  std::string want;
  for (int i = 0; i < 5; ++i) {
    const char fill = static_cast<char>('a' + i);
    Feed(state, {PDV(1, i == 4 ? 0x02 : 0x00, Fragment(32768, fill))});
    want += std::string(32768, fill);
    // Checked after each fragment: 32768 bytes are passed on at once and none are held back.
    EXPECT_EQ(sink->GetSize(), 4 + want.size());
    EXPECT_EQ(state.HeldFragments(), 0u);
    EXPECT_EQ(state.IsComplete(), i == 4);
  }
  // The data set can still be collected when it went to a sink, and comes without the 4 bytes of
  // HEAD.
  EXPECT_EQ(Collected(state), want);
  // TakeSink hands the stream back to the test, which now deletes it. The Reset below must leave
  // it alone.
  std::unique_ptr<LStream> taken(state.TakeSink());
  EXPECT_EQ(taken.get(), sink);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink->Memory()), 4), "HEAD");
  state.Reset();
}

// A sink like a file: it keeps what is written to it and counts the writes.
class WriteCountingStream : public CountingStream {
 public:
  // Records the call, then lets the base class do its own accounting and supply the result.
  uint32_t Write(const void* buffer, uint32_t count) override {
    ++writes;
    bytes.append(static_cast<const char*>(buffer), count);
    return CountingStream::Write(buffer, count);
  }
  int writes = 0;
  std::string bytes;
};

// A peer that sends its data set in 2-byte PDVs: the sink gets them in batches, not a write (and a
// resize of a file) per fragment, and the bytes arrive whole and in order.
TEST(DcmAssociation, TinyFragmentsReachTheSinkInBatches) {
  LDcmAssociation state(*Answer(32768), 16384);
  auto* sink = new WriteCountingStream;
  Feed(state, {PDV(1, 0x03, StoreCommand())});
  state.SetSink(sink);
  std::string want;
  // 20000 fragments of 2 bytes in PDUs of 500 make 40 PDUs, so neither one write per fragment nor
  // one per PDU would stay within the limit below.
  constexpr int kFragments = 20000, kPerPdu = 500;
  for (int first = 0; first < kFragments; first += kPerPdu) {
    std::vector<ByteVector> pdvs;
    for (int i = first; i < first + kPerPdu; ++i) {
      // The fragment number itself, low byte first. It stays below 65536, so no two fragments are
      // alike and a swap shows up.
      const ByteVector two{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
      pdvs.push_back(PDV(1, i == kFragments - 1 ? 0x02 : 0x00, two));
      want.append(two.begin(), two.end());
    }
    Feed(state, pdvs);
  }
  ASSERT_TRUE(state.IsComplete());
  // 40,000 / 16,384 needs at least three writes; the limit of 8 leaves some room for other batch
  // sizes. The sink is read before Reset, while the state still holds it.
  EXPECT_LE(sink->writes, 8);  // 40,000 bytes: a few batches of 16 KB
  EXPECT_EQ(sink->bytes, want);
  state.Reset();
}

// 40 fragments of 1,000,000 bytes: held in memory up to 30, in a private temporary file from the
// 31st on; the file goes with the message, and with the state, and its folder with the last file.
TEST(DcmAssociation, SpillsPastTheThresholdAndCleansUp) {
  // Runs the same message twice, because the file has to disappear on both ways out: ending the
  // message and dropping the whole state.
  for (bool byRegistry : {false, true}) {
    SCOPED_TRACE(byRegistry ? "removed from the registry" : "reset");
    const uint64_t connection = LDcmAssociationRegistry::NewConnectionId();
    ASSERT_TRUE(LDcmAssociationRegistry::Instance().Register(connection, *Answer(1000000), 16384));
    // This reference dies with Remove, so it is not used after the clean-up step below.
    LDcmAssociation& state = *LDcmAssociationRegistry::Instance().Find(connection);
    Feed(state, {PDV(1, 0x03, StoreCommand())});
    // A copy of the path, since the state may be gone when the file's absence is checked.
    std::string spill;
    for (int i = 1; i <= 40; ++i) {
      Feed(state, {PDV(1, i == 40 ? 0x02 : 0x00, Fragment(1000000, static_cast<char>(i)))});
      if (i < 31) {
        EXPECT_TRUE(state.SpillPath().empty()) << i;
      }
      if (i == 31) {
        spill = state.SpillPath();
        ASSERT_FALSE(spill.empty());
        // The 30 fragments held so far move into the file together with the 31st, leaving none in
        // memory.
        EXPECT_EQ(state.HeldFragments(), 0u);
        EXPECT_EQ(fs::status(spill.c_str()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(fs::path(spill.c_str()).parent_path()).permissions(), fs::perms::owner_all);
      }
    }
    ASSERT_TRUE(state.IsComplete());
    EXPECT_EQ(state.DataSetSize(), 40000000u);
    LMemoryStream out;
    state.CollectDataSet(&out);
    ASSERT_EQ(out.GetSize(), 40000000u);
    // Fragment i is filled with the value i, and this reads its last byte: for i = 2 that is
    // offset 1,999,999. It covers the part written when the file was opened as well as the part
    // added later.
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(out.Memory()[(i - 1) * 1000000 + 999999], i);
    // Collecting reads the file without using it up; it goes only with the step that follows.
    EXPECT_TRUE(fs::exists(spill.c_str()));
    if (byRegistry)
      LDcmAssociationRegistry::Instance().Remove(connection);
    else
      LDcmAssociationRegistry::Instance().ResetState(connection);
    EXPECT_FALSE(fs::exists(spill.c_str()));
    EXPECT_FALSE(fs::exists(fs::path(spill.c_str()).parent_path()));
    // Ends the state in the reset round. In the other round it is a second Remove, which must do
    // no harm.
    LDcmAssociationRegistry::Instance().Remove(connection);
    EXPECT_EQ(LDcmAssociationRegistry::Instance().Find(connection), nullptr);
  }
}

// The spilling test run by a process of its own whose temporary folder is an empty one: the
// folder is empty again once that process has ended.
TEST(DcmAssociation, SpillingProcessLeavesNothingInTheTemporaryFolder) {
  TempFolder temp;
  std::string program = fs::read_symlink("/proc/self/exe").string();
  // The filter names the spilling test alone, so the child does not run this test and start
  // children of its own.
  std::string filter = "--gtest_filter=DcmAssociation.SpillsPastTheThresholdAndCleansUp";
  std::string brief = "--gtest_brief=1";
  char* argv[] = {program.data(), filter.data(), brief.data(), nullptr};
  std::string tmpdir = "TMPDIR=" + temp.Root().string();
  std::vector<char*> env;
  // An inherited TMPDIR is dropped first, because with two entries of that name the child might
  // use the old one.
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "TMPDIR=", 7) != 0) env.push_back(*entry);
  // The arrays hold pointers into these strings, which therefore have to live until the spawn call
  // returns. Both arrays must end with a null pointer.
  env.push_back(tmpdir.data());
  env.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A failed check in the child gives a non-zero exit code, so an empty folder is not accepted
  // from a run that went wrong.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.Root())) left.push_back(entry.path().filename().string());
  // The message part is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(DcmAssociation, RegistryReassociatesAndKeepsCounting) {
  auto& registry = LDcmAssociationRegistry::Instance();
  const uint64_t connection = LDcmAssociationRegistry::NewConnectionId();
  EXPECT_NE(connection, LDcmAssociationRegistry::NewConnectionId());
  LPDUAssociateAC noMax;
  // The constructor throws for an answer without a maximum length, but Register reports it as
  // false and leaves no entry.
  EXPECT_FALSE(registry.Register(connection, noMax, 0));
  EXPECT_EQ(registry.Find(connection), nullptr);
  ASSERT_TRUE(registry.Register(connection, *Answer(32768), 16384));
  Feed(*registry.Find(connection), {PDV(3, 0x03, EchoCommand())});
  // Associating again on the same connection replaces the limits and drops the echo command, while
  // the command count of 1 carries over.
  ASSERT_TRUE(registry.Register(connection, *Answer(65536), 8192));
  LDcmAssociation* state = registry.Find(connection);
  EXPECT_FALSE(state->HasCommand());
  EXPECT_EQ(state->GetCommandCount(), 1u);
  EXPECT_EQ(state->GetMaxLength(), 65536u);
  EXPECT_EQ(state->GetPeerMaxLength(), 8192u);
  registry.Remove(connection);
  // Removing an unknown connection is allowed, so clean-up paths may overlap.
  registry.Remove(connection);
}

// Raw fragments are dumped only when a folder is configured and the logger admits level 3; the
// files are private.
TEST(DcmAssociation, FragmentDumpsAreOptInAndPrivate) {
  // The process ID keeps test processes that run at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("strandel-dump-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  CapturingLogSink sink;
  sink.SetVerbosity(3);
  {
    // Level 3 is on but no folder is set, so nothing may be written.
    LDcmAssociation state(*Answer(32768), 16384);
    Feed(state, {PDV(1, 0x03, StoreCommand()), PDV(1, 0x02, Ascii("abc"))});
    EXPECT_TRUE(fs::is_empty(folder));
  }
  LDcmAssociation::SetDataDumpFolder(folder.string().c_str());
  {
    LDcmAssociation state(*Answer(32768), 16384);
    Feed(state, {PDV(1, 0x03, StoreCommand()), PDV(1, 0x00, Ascii("abc")), PDV(1, 0x02, Ascii("de"))});
  }
  // The folder is a static setting shared by the process; left in place, it would make later
  // associations dump too.
  LDcmAssociation::SetDataDumpFolder("");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++files;
    // A result of 0 means the name starts with the prefix.
    EXPECT_EQ(entry.path().filename().string().rfind("SCPdata", 0), 0u);
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Three fragments went in but only the two data fragments, "abc" and "de", leave a file; the
  // command does not.
  EXPECT_EQ(files, 2);
  fs::remove_all(folder);
}

/*
 * Pins down the plain records a connection is set up from: the socket defaults, the table of
 * syntaxes with their roles, and the list of known peers. Each test builds its own record, so none
 * depends on another. Lookups in the syntax table share one convention: the index of the entry, or
 * -1 when there is none.
 */
#include <gtest/gtest.h>

#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmAccessList.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"

TEST(DcmNetConfig, FreshRecordGivesItsDefaultsToSocketParams) {
  LDcmNetConfig config;
  LSocketParams params;
  // 7 is a marker: ToSocketParams fills in the other fields checked here but must leave the
  // backlog as the caller set it.
  params.backlog = 7;
  config.ToSocketParams(params);
  EXPECT_EQ(params.address, "127.0.0.1");
  EXPECT_EQ(params.port, 4444);
  EXPECT_EQ(params.sendTimeout, 60);
  EXPECT_EQ(params.recvTimeout, 60);
  EXPECT_EQ(params.sendBufferSize, 65534);
  EXPECT_EQ(params.recvBufferSize, 65534);
  EXPECT_EQ(params.backlog, 7);
  EXPECT_EQ(config.AETitle, "Host");
  EXPECT_TRUE(config.SpecificCharacterSet.empty());
  EXPECT_TRUE(LDcmAETitles().CallingAETitle.empty());
}

TEST(DcmPresContexts, AddAndFindKeepIndexesAndRoles) {
  LDcmPresContexts contexts;
  const int echo = contexts.AddAbstractSyntax("1.2.840.10008.1.1", 0, 1);
  const int ct = contexts.AddAbstractSyntax("1.2.840.10008.5.1.4.1.1.2", 0, 1);
  EXPECT_EQ(echo, 0);
  EXPECT_EQ(ct, 1);
  // Again with other roles: same place, roles overwritten.
  EXPECT_EQ(contexts.AddAbstractSyntax("1.2.840.10008.1.1", 1, 0), 0);
  // Neither role is ever set to 9, so a lookup that left the outputs untouched would show.
  uint8_t scu = 9, scp = 9;
  EXPECT_EQ(contexts.FindAbstractSyntax("1.2.840.10008.1.1", scu, scp), 0);
  EXPECT_EQ(scu, 1);
  EXPECT_EQ(scp, 0);
  // A miss also clears both roles, so values from an earlier hit do not linger.
  EXPECT_EQ(contexts.FindAbstractSyntax("1.2.840.10008.1.2", scu, scp), -1);
  EXPECT_EQ(scu, 0);
  EXPECT_EQ(scp, 0);

  EXPECT_EQ(contexts.AddTransferSyntax(ct, "1.2.840.10008.1.2.1"), 0);
  EXPECT_EQ(contexts.AddTransferSyntax(ct, "1.2.840.10008.1.2"), 1);
  // A repeated syntax returns its existing index 0 and is not appended as 2.
  EXPECT_EQ(contexts.AddTransferSyntax(ct, "1.2.840.10008.1.2.1"), 0);
  EXPECT_EQ(contexts.AddTransferSyntax(-1, "1.2.840.10008.1.2"), -1);
  // With two contexts the valid indexes are 0 and 1, so 2 is just past the end.
  EXPECT_EQ(contexts.AddTransferSyntax(2, "1.2.840.10008.1.2"), -1);
  EXPECT_EQ(contexts.FindTransferSyntax(ct, "1.2.840.10008.1.2"), 1);
  EXPECT_EQ(contexts.FindTransferSyntax(ct, "1.2.840.10008.1.2.4.70"), -1);
  EXPECT_EQ(contexts.FindTransferSyntax(5, "1.2.840.10008.1.2"), -1);
  EXPECT_TRUE(contexts.Contexts[echo].TransferSyntaxes.empty());
}

TEST(DcmPresContexts, AbstractSyntaxLookupIsExact) {
  LDcmPresContexts contexts;
  contexts.AddAbstractSyntax("1.2.840.10008.5.1.4.1.2.2.1", 0, 1);
  uint8_t scu, scp;
  EXPECT_EQ(contexts.FindAbstractSyntax("1.2.840.10008.5.1.4.1.2.2.1 ", scu, scp), -1);
  EXPECT_EQ(contexts.FindAbstractSyntax("1.2.840.10008.5.1.4.1.2.2", scu, scp), -1);
}

TEST(DcmAccessList, TitlesIgnoreCaseAddressesAreExact) {
  LDcmAccessList list;
  EXPECT_FALSE(list.IsEnabled());
  EXPECT_FALSE(list.ContainsAETitle(""));
  list.Entries.push_back({"Modality1", "127.0.0.1"});
  EXPECT_TRUE(list.ContainsAETitle("MODALITY1"));
  EXPECT_TRUE(list.ContainsAETitle("modality1"));
  EXPECT_FALSE(list.ContainsAETitle("MODALITY"));
  EXPECT_TRUE(list.ContainsIPAddress("127.0.0.1"));
  // The listed address is a prefix of this one, so comparing only its length would match.
  EXPECT_FALSE(list.ContainsIPAddress("127.0.0.10"));
}

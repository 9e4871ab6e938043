// A storage forwarder whose thread never runs, with the transfer folder of the test: what the list
// does with its flags and folder can be seen without a remote node.
#pragma once

#include "Strandel/AccountInfo.h"
#include "Strandel/DicomStorageSCU.h"

class IdleForwarder : public LDicomStorageSCU {
 public:
  explicit IdleForwarder(WideString transfer) : LDicomStorageSCU(nullptr, Unstarted{}), transfer_(std::move(transfer)) {}

 protected:
  LAccountInfo Account() const override { return {}; }
  WideString TransferFolder() const override { return transfer_; }

 private:
  WideString transfer_;
};

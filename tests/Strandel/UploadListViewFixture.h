// An upload list for the view tests: no reload, no queue, and a record of what it sends to the host
// and of the list commands its buttons run.
#pragma once

#include <string>
#include <vector>

#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "SysUtils/JSON.h"

class ViewList : public LUploadList {
 public:
  explicit ViewList(LWindowObject* window = nullptr) : LUploadList(window) {}
  ~ViewList() override { ReleaseEntries(); }

  // Whether the uploads wait for a login (no account known); by default the operator is logged in.
  bool waitsForLogin = false;
  bool UploadsWaitForLogin() const override { return waitsForLogin; }
  std::vector<WideString> messages;
  std::vector<int32_t> commands;
  bool forwardMessages = false;

  // A record in the state, appended (the newest entry), with a name and a row layout.
  LUpQueueData* Add(const std::string& uid, int32_t state) {
    auto* entry = new LUpQueueData;
    entry->StudyInstanceUID = WideString(uid.c_str());
    entry->StudyUID = entry->StudyInstanceUID;
    entry->state = state;
    entry->PatientName = u"张三";
    entry->Modality = u"CT";
    entries.push_back(entry);
    Layout();
    return entry;
  }
  WideString LastMessage() const { return messages.empty() ? WideString() : messages.back(); }

  // Ticks of the view's 400 ms timer seen so far.
  int32_t ticks = 0;

  void OnCreate() override {}
  void OnWindowTimer(uint32_t id) override {
    ++ticks;
    LUploadList::OnWindowTimer(id);
  }
  bool OnExecute(const LJSON& command, LJSON&) override {
    LJSON copy;
    copy = command;
    commands.push_back(copy["command"].GetInt());
    return true;
  }

 protected:
  void PostQueue(int32_t, LUpQueueData*) override {}
  bool QueueBusy() const override { return true; }
  LUpQueueData* QueueCurrentJob() const override { return nullptr; }
  size_t QueuePending() const override { return 0; }
  bool QueueRefersTo(const LUpQueueData*) const override { return false; }
  void PostToUploadThread(const LJSON&) override {}
  void Notify(const LJSON& message) override {
    messages.push_back(message.ToString());
    if (forwardMessages) LUploadList::Notify(message);
  }
};

// Test helpers for a restart through the product's own reload: a list whose reloaded jobs are those
// the test's upload thread rebuilt, and the hand-over of a reload (command 123) to such a list.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "IntakeList.h"
#include "UploadThreadFixture.h"

class RestartedList : public IntakeList {
 public:
  using IntakeList::IntakeList;
  using LUploadList::ReleaseEntries;
  using LUploadList::ClearRefusedRowsOf;
  std::vector<LUpQueueData*> reloaded;
  LUpQueueData* prepared = nullptr;  // the device folder's job a 119 takes

 protected:
  std::vector<LUpQueueData*> TakeReloadedJobs() override { return std::exchange(reloaded, {}); }
  LUpQueueData* TakePreparedJob() override { return std::exchange(prepared, nullptr); }
};

// The new run's list, loading, asks the thread for the reload: the thread reads the list file and
// the records, the list takes the jobs with the final 3511 and then the journal lines the reload
// replays as 3510, as its window would hand them over.
inline void ReloadInto(RestartedList& list, TestUploadThread& thread, UploadThreadRecord& record) {
  {
    std::lock_guard<std::mutex> guard(record.lock);
    record.answers.clear();
  }
  LJSON command, reply;
  command["command"].SetInt(123);
  thread.PostCommand(nullptr, command);
  thread.RunPendingCommands();
  list.reloaded = thread.TakeReloadedJobs();
  LJSON finish;
  finish["command"].SetInt(3511);
  finish["Finish"].SetBool(true);
  list.OnExecute(finish, reply);
  std::vector<WideString> answers;
  {
    std::lock_guard<std::mutex> guard(record.lock);
    answers = record.answers;
  }
  for (const WideString& answer : answers) {
    LJSON message;
    message.Load(answer);
    if (message["command"].GetInt() == 3510) list.DicomStorage(message, reply);
  }
}

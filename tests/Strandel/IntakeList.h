// Test helpers for the intake of received objects: an upload list whose analysis, folders, queue,
// clock and host are the test's own, and whose window thread is the test's thread (Pump).
#pragma once

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DicomSet/DataSetHandle.h"
#include "Strandel/IntakeCompression.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"

// A stand-in for the object analysis: the UIDs and a few values read from the object; CT slices
// that are not axial, and objects without a modality, are refused.
inline bool ReadObjectInfo(LMemoryStream& stream, LJSON& info) {
  dicom::DataSetHandle set(&stream);
  auto text = [&](uint32_t tag) { return set.FindElement(tag)->GetValue().ToWideString(); };
  const WideString modality = text(0x00080060);
  if (modality.empty()) return false;
  bool axial = false;
  if (LDicomElement* orientation = set.FindElement(0x00200037); orientation->GetValueCount() == 6) {
    double values[6];
    orientation->First();
    for (double& value : values) {
      value = orientation->GetValue().ToDouble();
      orientation->Next();
    }
    axial = std::fabs(values[0]) > 0.9 && std::fabs(values[4]) > 0.9;
  }
  if (modality == u"CT" && !axial) return false;
  info["StudyUID"].SetString(text(0x0020000D));
  info["SeriesUID"].SetString(text(0x0020000E));
  info["SopUID"].SetString(text(0x00080018));
  info["Modality"].SetString(modality);
  info["Manufacturer"].SetString(text(0x00080070));
  info["PatientName"].SetString(text(0x00100010));
  info["PatientID"].SetString(text(0x00100020));
  info["isAXIAL"].SetBool(axial);
  info["fileSize"].SetInt(static_cast<int32_t>(stream.GetSize()));
  return true;
}

// The process's kind of upload queue, run by the test step by step (or not at all), with the current
// job set by the test where the queue is busy with one.
class HoldingQueue : public LUploadQueue {
 public:
  void SetJob(LUpQueueData* job) { CurrentJob = job; }

 protected:
  void Send(LUpQueueData*, const LJSON&) override {}
};

// Fills message with the 3510 the intake posts for one stored DX object of the study (series: the
// study's UID + ".9").
inline void StoredObject(LJSON& message, const WideString& study, const WideString& sop, const WideString& file) {
  message["command"].SetInt(3510);
  message["StudyUID"].SetString(study);
  message["SeriesUID"].SetString(study + u".9");
  message["SopUID"].SetString(sop);
  message["Modality"].SetString(u"DX");
  message["file"].SetString(file);
  message["fileSize"].SetInt(4);
  message["UploadMode"].SetInt(1);
}

class IntakeList : public LUploadList {
 public:
  IntakeList(WideString listFolder, WideString dicomFolder)
      : LUploadList(nullptr), listFolder_(std::move(listFolder)), dicomFolder_(std::move(dicomFolder)) {
    releaseWait_ = std::chrono::milliseconds(2000);
  }
  ~IntakeList() override { ReleaseEntries(); }

  // The operator is logged in: the list's own rules decide when a study starts.
  bool UploadsWaitForLogin() const override { return false; }
  std::function<bool(LMemoryStream&, LJSON&)> analysis = ReadObjectInfo;
  // The analysis of received objects when set (it may defer the compression), else analysis.
  std::function<bool(LMemoryStream&, LJSON&, ObjectCompression*)> receivedAnalysis;
  // Queue commands go to this queue when set; they are always recorded.
  LUploadQueue* queue = nullptr;
  std::vector<std::pair<int32_t, LUpQueueData*>> posted;
  std::atomic<bool> busy{false};
  LDateTime now;
  // The clock stands at now while set (read by the SCP's threads too).
  std::atomic<bool> fixedClock{false};
  // The ends of associations the SCP told of (counted before the list's own handling).
  std::atomic<int> associationEnds{0};

  void OnDicomDisconnectSCP(AnsiString address, int port, AnsiString callingAETitle, int commands, int items) override {
    ++associationEnds;
    LUploadList::OnDicomDisconnectSCP(address, port, callingAETitle, commands, items);
  }

  using LUploadList::CompressionsPending;
  // The files the association of the SCP's connection stored that its release has not flushed yet.
  std::vector<WideString> Unflushed(uint64_t connection) const { return unflushed_.Pending(std::to_string(connection)); }
  // Puts a compression pool of the test's own in place of the list's.
  void UseCompression(std::unique_ptr<LIntakeCompression> compression) { compressions_ = std::move(compression); }
  void SetDicomFolder(const WideString& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    dicomFolder_ = folder;
  }
  // Runs the messages the connection threads posted (the received objects' 3510, the refusals'
  // 3513), as the window's thread would; returns how many ran.
  size_t Pump() {
    std::deque<std::string> waiting;
    {
      std::lock_guard<std::mutex> guard(lock_);
      waiting.swap(window_);
    }
    for (const std::string& text : waiting) {
      LJSON message, reply;
      message.LoadUtf8(text.c_str());
      if (message["command"].GetInt() == 3510)
        DicomStorage(message, reply);
      else
        OnExecute(message, reply);
    }
    handled_ += waiting.size();
    return waiting.size();
  }
  size_t Handled() const { return handled_; }
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  std::vector<int32_t> MessageCommands() const {
    std::vector<int32_t> commands;
    for (const std::string& text : Messages()) {
      LJSON message;
      message.LoadUtf8(text.c_str());
      commands.push_back(message["command"].GetInt());
    }
    return commands;
  }
  LUpQueueData* Entry(const WideString& study) {
    auto found = entryByStudy.find(study);
    return found == entryByStudy.end() ? nullptr : found->second;
  }

 protected:
  WideString ListFolder() const override { return listFolder_; }
  WideString DicomFolder() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return dicomFolder_;
  }
  bool AnalyseObject(LMemoryStream& stream, LJSON& info, ObjectCompression* deferred,
                     std::unique_ptr<dicom::DataSetHandle>* = nullptr) override {
    return receivedAnalysis && deferred ? receivedAnalysis(stream, info, deferred) : analysis(stream, info);
  }
  void PostToWindow(const LJSON& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    window_.push_back(message.ToStringUTF8().c_str());
  }
  void Notify(const LJSON& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(message.ToStringUTF8().c_str());
  }
  void PostQueue(int32_t command, LUpQueueData* job) override {
    posted.emplace_back(command, job);
    if (queue) queue->PostCommand(command, job);
  }
  bool QueueBusy() const override { return busy.load() || (queue && queue->IsBusy()); }
  LUpQueueData* QueueCurrentJob() const override { return queue ? queue->GetCurrentJob() : nullptr; }
  size_t QueuePending() const override { return queue ? queue->PendingCommands() : 0; }
  bool QueueRefersTo(const LUpQueueData* job) const override { return queue && queue->RefersTo(job); }
  void PostToUploadThread(const LJSON&) override {}
  LDateTime Now() const override { return fixedClock ? now : LDateTime::Now(); }

 private:
  mutable std::mutex lock_;
  WideString listFolder_;
  WideString dicomFolder_;
  std::deque<std::string> window_;
  std::vector<std::string> messages_;
  size_t handled_ = 0;
};

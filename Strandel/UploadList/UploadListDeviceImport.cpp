// Commands 149 to 152: the device-folder import, which writes what a device's own software exports
// into the shared folder, where the listener picks it up.
#include "Strandel/Commands.h"
#include "Strandel/MonitorDev.h"
#include "Strandel/UploadList.h"
#include "SysUtils/JSON.h"

namespace {

constexpr char16_t kDamagedArchive[] = u"压缩包已损坏，未导入！文件更改后将重新导入。";

}  // namespace

bool LUploadList::StartDeviceImport(const LJSON& in, LJSON& out) { return StartDeviceMonitor(in, out, false); }

bool LUploadList::StartDeviceImportWithListener(const LJSON& in, LJSON& out) { return StartDeviceMonitor(in, out, true); }

// Without the listener nothing would take the converted files out of the shared folder.
bool LUploadList::StartDeviceMonitor(const LJSON& in, LJSON& out, bool listenerAlways) {
  LJSON command;
  command = in;
  const bool startup = listenerAlways || command["startup"].GetBool();
  if (startup && !listener_->listenTimer) {
    out["state"].SetBool(false);
    out["message"].SetString(WideString(u"需要先启用 [共享目录] 监听服务！"));
    return true;
  }
  const WideString path = command["path"].GetString();
  const WideString device = command["device"].GetString();
  const bool history = command["history"].GetBool();
  if (!startup) {
    out["state"].SetBool(true);
    return true;
  }
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  LMonitorDev::SetRefusalSink(this, [this](const LRefusedDeviceFile& file) { ShowRefusedDeviceFile(file); });
  LMonitorDev::SetTaskDiskSink(this, [this](bool full) {
    LJSON message;
    message["command"].SetInt(cmd::kDeviceTaskDisk);
    message["full"].SetBool(full);
    PostToWindow(message);
  });
  if (!monitor->Start(path, listener_->sharedFolder, device, history)) {
    out["state"].SetBool(false);
    out["message"].SetString(monitor->ErrorText());
    return true;
  }
  out["state"].SetBool(true);
  out["startup"].SetBool(true);
  out["message"].SetString(u"同步影像 " + device + u"(" + path + u") ，等待接收中...");
  return true;
}

bool LUploadList::StopDeviceImport(const LJSON&, LJSON& out) {
  LMonitorDev::GetInstance()->Stop();
  out["message"].SetString(WideString(u"影像同步已停止！"));
  return true;
}

bool LUploadList::ShowDeviceTaskDisk(const LJSON& in, LJSON&) {
  LJSON command;
  command = in;
  deviceTaskDiskFull = command["full"].GetBool();
  Invalidate();
  return true;
}

// The history thread writes "success" = FALSE into its settings and clears the request.
bool LUploadList::ResetDeviceHistory(const LJSON&, LJSON&) {
  LMonitorDev::GetInstance()->resetHistory = true;
  return true;
}

// A refused row, as for a refused received object: the archive's path stands for the study it
// holds (which cannot be read), its folder for the patient.
void LUploadList::ShowRefusedDeviceFile(const LRefusedDeviceFile& file) {
  LJSON message;
  message["command"].SetInt(cmd::kRefusedObject);
  message["StudyUID"].SetString(file.path);
  message["PatientName"].SetString(file.folderName);
  message["Modality"].SetString(u"CT");
  message["message"].SetString(kDamagedArchive);
  PostToWindow(message);
}

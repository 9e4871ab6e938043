// The list as a DICOM client of another node of the clinic: the echo test of a node, the storage
// forwarder that sends received studies on (with the fetch of objects not yet forwarded), and the
// worklist SCU that the Worklist SCP's queries are answered through. The remote node is contacted
// only by the echo; the other commands only keep its settings for the threads that use them.
#include <exception>
#include <memory>

#include "DicomNet/DcmAETitles.h"
#include "DicomNet/DcmNetConfig.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/DicomSCUApp.h"
#include "DicomSet/ImplementationIdentity.h"
#include "Strandel/DicomStorageSCU.h"
#include "Strandel/DicomWorklistSCU.h"
#include "Strandel/PanoCheckThread.h"
#include "Strandel/UploadList.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {

constexpr int32_t kNodePort = 5555;
constexpr int32_t kWorklistNodePort = 5556;
constexpr uint32_t kEchoTimeOut = 60000;
constexpr char kVerification[] = "1.2.840.10008.1.1";
constexpr char kImplicitLittleEndian[] = "1.2.840.10008.1.2";

// The remote node a command names.
struct NodeSettings {
  WideString ip;
  int32_t port = 0;
  WideString ae;        // called: the remote node
  WideString clientAe;  // calling: this system
};

LJSON& Member(const LJSON& command, const char* name) { return const_cast<LJSON&>(command).Get(name); }

// "ip" empty: loopback; "port" read as text, 0 (also for text that is no number): defaultPort.
// Without aeDefaults empty AE titles stay empty, for the SCU object to fill in.
NodeSettings ReadNode(const LJSON& command, int32_t defaultPort, bool aeDefaults) {
  NodeSettings node;
  node.ip = Member(command, "ip").GetString();
  if (node.ip.empty()) node.ip = u"127.0.0.1";
  node.port = Member(command, "port").GetString().ToInt();
  if (node.port == 0) node.port = defaultPort;
  node.ae = Member(command, "AE").GetString();
  node.clientAe = Member(command, "ClientAE").GetString();
  if (aeDefaults && node.ae.empty()) node.ae = u"OV";
  if (aeDefaults && node.clientAe.empty()) node.clientAe = u"Orvanta";
  return node;
}

WideString Endpoint(const NodeSettings& node) { return node.ip + u" : " + WideString(node.port); }

// The settings as taken, echoed by 133 and 137 whether or not they started anything.
void ReplySettings(const NodeSettings& node, LJSON& reply) {
  reply["ip"].SetString(node.ip);
  reply["port"].SetInt(node.port);
  reply["AE"].SetString(node.ae);
  reply["ClientAE"].SetString(node.clientAe);
}

void ReplyStarted(const char16_t* service, const NodeSettings& node, const char16_t* tail, LJSON& reply) {
  reply["message"].SetString(service + Endpoint(node) + tail);
}

// The kinds of objects 137 and 138 forward ("CTCallBack": CT, "2DCallBack": all others) and fetch
// ("PanoCallBack": for CT orders, "2DCallBack": for 2-D orders), logged under the command's tag.
struct ForwardKinds {
  bool ct = false;
  bool twoD = false;
  bool pano = false;
};

ForwardKinds ReadKinds(const LJSON& command, const char16_t* tag) {
  ForwardKinds kinds;
  kinds.ct = Member(command, "CTCallBack").GetBool();
  kinds.twoD = Member(command, "2DCallBack").GetBool();
  kinds.pano = Member(command, "PanoCallBack").GetBool();
  Log(0, tag,
      u"CT=" + WideString(kinds.ct ? 1 : 0) + u",Pano=" + WideString(kinds.pano ? 1 : 0) + u",2D=" +
          WideString(kinds.twoD ? 1 : 0));
  return kinds;
}

// Forwarding on towards the node. A run in progress (also one a 139 just stopped, which has not
// ended yet) goes to the node from its next pass on, so the reply's node is the one used.
void StartForwarding(LDicomStorageSCU& forwarder, LPanoCheckThread& fetch, const NodeSettings& node, const ForwardKinds& kinds) {
  forwarder.ForwardCT.store(kinds.ct);
  forwarder.Forward2D.store(kinds.twoD);
  forwarder.SetParam(node.clientAe, node.ae, node.ip, node.port);
  fetch.FetchCT.store(kinds.pano);
  fetch.Fetch2D.store(kinds.twoD);
}

// One C-ECHO on an association of its own, released (or aborted) before returning.
bool EchoNode(const NodeSettings& node) {
  LDcmAETitles titles;
  titles.CallingAETitle = AnsiString(node.clientAe);
  LDcmNetConfig config;
  config.AETitle = AnsiString(node.ae);
  config.IPAddress = AnsiString(node.ip);
  config.Port = static_cast<uint32_t>(node.port);
  config.TimeOut = kEchoTimeOut;
  LDcmPresContexts contexts;
  contexts.ImplementationClassUID = GetImplementationClassUIDRoot();
  contexts.ImplementationVersionName = GetImplementationVersionName();
  contexts.AddTransferSyntax(contexts.AddAbstractSyntax(kVerification, 1, 0), kImplicitLittleEndian);
  LDicomSCUApp app(&titles, &config, &contexts);
  return app.Echo();
}

}  // namespace

// 136. Any failure, also a refused connection or association, gives the failure reply.
bool LUploadList::EchoSCU(const LJSON& command, LJSON& reply) {
  const NodeSettings node = ReadNode(command, kNodePort, true);
  bool ok = false;
  try {
    ok = EchoNode(node);
  } catch (const std::exception& e) {
    LogException(e, "UploadList", __LINE__);
  } catch (...) {
    Log(2, u"LDicomClient::Echo", u"发生未知的异常错误！");
  }
  if (ok) {
    reply["type"].SetString(WideString(u"confirmation"));
    reply["state"].SetBool(true);
    reply["message"].SetString(u"DICOM Echo SCU (" + Endpoint(node) + u") 通信成功！");
  } else {
    reply["type"].SetString(WideString(u"error"));
    reply["state"].SetBool(false);
    reply["message"].SetString(u"通信失败，请确认参数配置是否正确或者服务器是否运行正常? (" + Endpoint(node) + u")");
  }
  return true;
}

LDicomStorageSCU* LUploadList::CreateForwarder() { return new LDicomStorageSCU(this); }

LPanoCheckThread& LUploadList::FetchThread() { return *LPanoCheckThread::GetInstance(); }

LDicomStorageSCU& LUploadList::Forwarder() {
  if (!storageScu.load()) storageScu.store(CreateForwarder());
  return *storageScu.load();
}

// 137: with "startup" false only the settings are echoed (defaults applied); nothing is made.
bool LUploadList::CreateStorageSCU(const LJSON& command, LJSON& reply) {
  const ForwardKinds kinds = ReadKinds(command, u"LUploadList::CreateStorageSCU");
  const NodeSettings node = ReadNode(command, kNodePort, true);
  if (Member(command, "startup").GetBool()) {
    StartForwarding(Forwarder(), FetchThread(), node, kinds);
    reply["startup"].SetBool(true);
    reply["type"].SetString(WideString(u"confirmation"));
    ReplyStarted(u"DICOM Storage SCU (", node, u") 转发已启动，等待处理中....", reply);
  } else {
    reply["startup"].SetBool(false);
  }
  ReplySettings(node, reply);
  return true;
}

// 138: always starts; empty AE titles are left to the forwarder's own defaults.
bool LUploadList::StartStorageSCU(const LJSON& command, LJSON& reply) {
  const ForwardKinds kinds = ReadKinds(command, u"LUploadList::StartStorageSCU");
  const NodeSettings node = ReadNode(command, kNodePort, false);
  StartForwarding(Forwarder(), FetchThread(), node, kinds);
  reply["type"].SetString(WideString(u"confirmation"));
  reply["state"].SetBool(true);
  reply["startup"].SetBool(true);
  ReplyStarted(u"DICOM Storage SCU (", node, u") 转发已启动，等待处理中...", reply);
  return true;
}

// 139: the forwarder goes idle after the file it is sending; the fetch thread keeps its flags.
bool LUploadList::StopStorageSCU(const LJSON&, LJSON& reply) {
  if (LDicomStorageSCU* forwarder = storageScu.load()) forwarder->Enabled.store(false);
  reply["message"].SetString(u"DICOM Storage SCU 转发已停止！");
  return true;
}

// 133. A query running through the SCU this replaces keeps its own reference (see WorklistScu).
bool LUploadList::CreateWorklistSCU(const LJSON& command, LJSON& reply) {
  const NodeSettings node = ReadNode(command, kWorklistNodePort, true);
  if (Member(command, "startup").GetBool()) {
    SetWorklistScu(std::make_shared<LDicomWorklistSCU>(HostWindow(), node.clientAe, node.ae, node.ip, node.port));
    reply["startup"].SetBool(true);
    reply["type"].SetString(WideString(u"confirmation"));
    ReplyStarted(u"DICOM Worklist SCU (", node, u") 转发已启动，等待处理中...", reply);
  } else {
    reply["startup"].SetBool(false);
  }
  ReplySettings(node, reply);
  return true;
}

// 134: empty AE titles are left to the SCU's own defaults.
bool LUploadList::ReplaceWorklistSCU(const LJSON& command, LJSON& reply) {
  const NodeSettings node = ReadNode(command, kNodePort, false);
  SetWorklistScu(std::make_shared<LDicomWorklistSCU>(HostWindow(), node.clientAe, node.ae, node.ip, node.port));
  reply["type"].SetString(WideString(u"confirmation"));
  reply["state"].SetBool(true);
  reply["startup"].SetBool(true);
  ReplyStarted(u"DICOM Worklist SCU (", node, u") 转发已启动，等待处理中...", reply);
  return true;
}

// 135, also without an SCU.
bool LUploadList::RemoveWorklistSCU(const LJSON&, LJSON& reply) {
  SetWorklistScu(nullptr);
  reply["message"].SetString(u"DICOM Worklist SCU 转发已停止！");
  return true;
}

WideString LUploadList::ForwardingFolder() const { return LDicomStorageSCU::ForwardingFolder(storageScu); }

// The numbers in the "command" member of the library's messages. They are wire values: the host
// sends the first group and receives the second, and journals and logs show them, so a number never
// changes; only its name is ours. The third group stays inside the library (the host's own calls
// refuse it, see LWindowObject::IsInternalCommand).
#pragma once

#include <cstdint>

namespace cmd {

// The host's commands to a view, some handed on to the upload thread or the upload queue.
inline constexpr int32_t kLoginPassword = 110;      // upload thread: mobile and password
inline constexpr int32_t kLoginQRCode = 111;        // upload thread: QR code, polls until answered
inline constexpr int32_t kStopQRPolling = 112;      // upload thread
inline constexpr int32_t kPatientSearch = 113;      // upload thread, answered with kPatientList
inline constexpr int32_t kAnalyseFiles = 114;       // upload thread: the host's files into a job
inline constexpr int32_t kStartJob = 115;           // also the list to the upload queue
inline constexpr int32_t kPauseJob = 116;           // also the list to the upload queue
inline constexpr int32_t kCancelJob = 117;          // also the list to the upload queue
inline constexpr int32_t kLoadStudy = 119;
inline constexpr int32_t kDropPreparedJob = 120;
inline constexpr int32_t kDropDoneEntries = 121;
inline constexpr int32_t kLoginSaas = 122;          // upload thread: clinic account
inline constexpr int32_t kReloadList = 123;         // the list to the upload thread at creation
inline constexpr int32_t kCheckStartStorageSCP = 129;
inline constexpr int32_t kStartStorageSCP = 130;
inline constexpr int32_t kStopStorageSCP = 131;
inline constexpr int32_t kShutdown = 132;
inline constexpr int32_t kCreateWorklistSCU = 133;
inline constexpr int32_t kReplaceWorklistSCU = 134;
inline constexpr int32_t kRemoveWorklistSCU = 135;
inline constexpr int32_t kEcho = 136;
inline constexpr int32_t kCreateStorageSCU = 137;
inline constexpr int32_t kStartStorageSCU = 138;
inline constexpr int32_t kStopStorageSCU = 139;
inline constexpr int32_t kCheckStartWorklistSCP = 140;
inline constexpr int32_t kStartWorklistSCP = 141;
inline constexpr int32_t kStopWorklistSCP = 142;
inline constexpr int32_t kStartListener = 143;
inline constexpr int32_t kStartFastListener = 144;
inline constexpr int32_t kStopListener = 145;
inline constexpr int32_t kReportSharedFolder = 146;
inline constexpr int32_t kStartDeviceImport = 149;
inline constexpr int32_t kStartDeviceImportWithListener = 150;
inline constexpr int32_t kStopDeviceImport = 151;
inline constexpr int32_t kResetDeviceHistory = 152;

// The library's messages to the host.
inline constexpr int32_t kLoggedIn = 309;
inline constexpr int32_t kLoginRefused = 310;
inline constexpr int32_t kAnalysisProgress = 311;
inline constexpr int32_t kAnalysisDone = 314;
inline constexpr int32_t kAnalysisRefused = 315;
inline constexpr int32_t kPatientList = 320;
inline constexpr int32_t kPendingCount = 321;
inline constexpr int32_t kEchoReceived = 325;
inline constexpr int32_t kReceiveStatus = 326;
inline constexpr int32_t kTip = 329;
inline constexpr int32_t kWorklistFailed = 330;
inline constexpr int32_t kWorklistQuery = 331;

// The library's threads to a view (internal).
inline constexpr int32_t kFirstInternal = 3500;
inline constexpr int32_t kQRCodeReady = 3501;
inline constexpr int32_t kJobStarted = 3502;
inline constexpr int32_t kJobPaused = 3503;
inline constexpr int32_t kJobRemoved = 3504;
inline constexpr int32_t kObjectStored = 3505;
inline constexpr int32_t kJobCompleted = 3506;
inline constexpr int32_t kStatusText = 3507;
inline constexpr int32_t kJobFailed = 3508;  // the list starts the next waiting job
inline constexpr int32_t kRepaint = 3509;
inline constexpr int32_t kStoredObject = 3510;  // a received object for the list
inline constexpr int32_t kLoadProgress = 3511;
inline constexpr int32_t kStudyDone = 3512;
inline constexpr int32_t kRefusedObject = 3513;
inline constexpr int32_t kDeviceTaskDisk = 3514;  // the device import's task disk is full, or no longer
inline constexpr int32_t kSettleStudy = 3515;     // the list to the reload thread: a study received before the login takes the account's UIDs
inline constexpr int32_t kStudySettled = 3516;    // its outcome, to the list
inline constexpr int32_t kQRImageDecoded = 3520;
inline constexpr int32_t kLastInternal = 3999;

}  // namespace cmd

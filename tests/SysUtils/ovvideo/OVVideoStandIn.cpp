// Test library standing in for the maker's video library: exports the entry points the loader
// binds by name, and a few "StandIn" functions through which the tests read what the loader did.
// Built a second time with OVVIDEO_PARTIAL, lacking some of the names.
#include <cstdint>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string g_logFileBase;
int32_t g_logLevel = -1;
int32_t g_setParamCalls = 0;
void* g_closedCoder = nullptr;
int32_t g_closeCalls = 0;
}  // namespace

EXPORT void* IOVVideo_Open() { return nullptr; }
EXPORT void IOVVideo_Close(void* coder) {
  g_closedCoder = coder;
  ++g_closeCalls;
}
EXPORT int32_t IOVVideo_Set() { return 0; }
EXPORT int32_t IOVVideo_SetEx() { return 0; }
EXPORT int32_t IOVVideo_Width() { return 640; }
EXPORT int32_t IOVVideo_Height() { return 480; }
EXPORT int32_t IOVVideo_EncodeYUV420() { return 0; }
EXPORT int32_t IOVVideo_DecodeYUV420() { return 0; }
#ifndef OVVIDEO_PARTIAL
EXPORT int32_t IOVVideo_SetKeyFrame() { return 0; }
EXPORT int32_t IOVVideo_IsHard() { return 0; }
EXPORT void ILogger_SetParam(const char* logFileBase, int32_t level) {
  g_logFileBase = logFileBase ? logFileBase : "(null)";
  g_logLevel = level;
  ++g_setParamCalls;
}
#endif

EXPORT const char* StandInLogFileBase() { return g_logFileBase.c_str(); }
EXPORT int32_t StandInLogLevel() { return g_logLevel; }
EXPORT int32_t StandInSetParamCalls() { return g_setParamCalls; }
EXPORT void* StandInClosedCoder() { return g_closedCoder; }
EXPORT int32_t StandInCloseCalls() { return g_closeCalls; }

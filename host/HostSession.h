// HostSession: the host's UI thread. It owns the parent windows, opens views in them through the
// library's exports, feeds them input and answers one request line with one answer line. Every
// export is called on this thread.
#pragma once

#include <map>
#include <string>

#include "HostLibrary.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Wnd.h"

class HostSession : public LWnd {
 public:
  explicit HostSession(HostLibrary& library) : library_(library) {}
  ~HostSession() override;

  // Posts a request line to the UI thread (any thread).
  bool PostRequest(const std::string& line);
  // Closes every open view (the end of the session).
  void CloseAll();

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Handle(const std::string& line);
  void Answer(const WideString& request, LJSON& answer);
  void DoParent(LJSON& request, LJSON& answer);
  void DoOpen(LJSON& request, LJSON& answer);
  void DoExecute(LJSON& request, LJSON& answer);
  void DoClose(LJSON& request, LJSON& answer);
  void DoMouse(LJSON& request, LJSON& answer);
  void DoKey(LJSON& request, LJSON& answer);
  void DoCursor(LJSON& request, LJSON& answer);
  void DoSnapshot(LJSON& request, LJSON& answer);

  HWND ParentOf(LJSON& request);
  // The window under a point in the parent's client coordinates, and the point in its own.
  HWND TargetAt(HWND parent, LPoint& point);
  void* ViewOf(LJSON& request);

  HostLibrary& library_;
  std::map<int32_t, HWND> parents_;        // by the request's parent id
  std::map<uint64_t, HWND> viewParents_;  // open views and the parent each lives in
};

/*
 * Drives a window layer with Win32-style calls, within one process and between two. RecordingWnd
 * keeps the messages it gets in received and can run a handler on them, so the tests check order
 * and number of messages as well as return values. Painting happens while a test takes messages
 * with PeekMessage and dispatches them. Posts between processes go through a Unix datagram socket
 * in a folder of the user; PortFolder works out that path again so that SendRaw can write to the
 * socket directly.
 */
#include "SysUtils/Window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcessSupport.h"
#include "SysUtils/DeviceContext.h"
#include "SysUtils/InputState.h"
#include "TempFolder.h"
#include "WindowTestSupport.h"

using window_test::PumpUntil;
using window_test::RecordingWnd;

namespace {

TEST(WindowTest, ChildrenSitInTheirParentsAndDieWithThem) {
  RecordingWnd parent;
  auto child = std::make_unique<RecordingWnd>();
  ASSERT_TRUE(parent.Create(nullptr, LRect(100, 200, 500, 600), WS_VISIBLE));
  ASSERT_TRUE(child->Create(parent.Handle(), LRect(10, 20, 60, 100), WS_CHILD | WS_VISIBLE));
  EXPECT_EQ(GetParent(child->Handle()), parent.Handle());
  EXPECT_EQ(GetWindowStyle(child->Handle()), WS_CHILD | WS_VISIBLE);
  // The child was given edges relative to its parent: 10 to 60 and 20 to 100 make a client area of
  // 50 by 80. On screen the parent's corner (100, 200) is added, which gives (110, 220). The point
  // (5, 5) therefore becomes (115, 225), and taking off the parent's corner again leaves (15, 25).
  LRect rect;
  ASSERT_TRUE(GetClientRect(child->Handle(), rect));
  EXPECT_EQ(rect, LRect(0, 0, 50, 80));
  ASSERT_TRUE(GetWindowRect(child->Handle(), rect));
  EXPECT_EQ(rect, LRect(110, 220, 160, 300));
  LPoint p{5, 5};
  ASSERT_TRUE(ClientToScreen(child->Handle(), p));
  EXPECT_EQ(p, (LPoint{115, 225}));
  ASSERT_TRUE(ScreenToClient(parent.Handle(), p));
  EXPECT_EQ(p, (LPoint{15, 25}));

  // A new size reaches the window as WM_SIZE with width and height; a move alone does not.
  ASSERT_TRUE(MoveWindow(child->Handle(), 0, 0, 50, 80, false));
  EXPECT_EQ(child->Count(WM_SIZE), 0u);
  // MoveWindow takes position, width and height, whereas Create takes the four edges of a
  // rectangle.
  ASSERT_TRUE(MoveWindow(child->Handle(), 0, 0, 300, 40, false));
  ASSERT_EQ(child->Count(WM_SIZE), 1u);
  EXPECT_EQ(LowWord(child->received.back().lParam), 300);
  EXPECT_EQ(HighWord(child->received.back().lParam), 40);

  // Destroying the parent destroys the child: WM_DESTROY parent first, WM_NCDESTROY child first.
  std::vector<std::pair<HWND, uint32_t>> order;
  // The handles are saved now because Handle() is null once a window is destroyed.
  const HWND childHandle = child->Handle(), parentHandle = parent.Handle();
  auto note = [&](HWND h) {
    return [&order, h](uint32_t m, WPARAM, LPARAM) -> LRESULT {
      if (m == WM_DESTROY || m == WM_NCDESTROY) order.emplace_back(h, m);
      return 0;
    };
  };
  // The handlers write to order, which goes out of scope before parent and child do. Both windows
  // must therefore be destroyed within the test, as parent.Destroy() does.
  parent.handler = note(parentHandle);
  child->handler = note(childHandle);
  parent.Destroy();
  EXPECT_FALSE(IsWindow(childHandle));
  // Only the window is gone; the C++ object still belongs to the unique_ptr and must have dropped
  // its handle.
  EXPECT_EQ(child->Handle(), nullptr);
  EXPECT_EQ(order, (std::vector<std::pair<HWND, uint32_t>>{{parentHandle, WM_DESTROY},
                                                           {childHandle, WM_DESTROY},
                                                           {childHandle, WM_NCDESTROY},
                                                           {parentHandle, WM_NCDESTROY}}));
}

TEST(WindowTest, CreationFailsForUnknownClassesAndParents) {
  EXPECT_EQ(CreateWindowEx(u"NoSuchClass", 0, 0, 0, 1, 1, nullptr, nullptr), nullptr);
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  EXPECT_FALSE(window.CreateHidden());  // one window per object
  // The handle outlives its window on purpose, to serve as a parent that no longer exists.
  const HWND stale = window.Handle();
  window.Destroy();
  RecordingWnd orphan;
  EXPECT_FALSE(orphan.Create(stale, LRect(0, 0, 1, 1), WS_CHILD));
  // Refusing WM_CREATE leaves no window behind.
  RecordingWnd refused;
  // As in Win32, -1 in answer to WM_CREATE calls the creation off; other messages get 0.
  refused.handler = [](uint32_t m, WPARAM, LPARAM) -> LRESULT { return m == WM_CREATE ? -1 : 0; };
  EXPECT_FALSE(refused.CreateHidden());
  EXPECT_EQ(refused.Handle(), nullptr);
}

TEST(WindowTest, OnlyTheOwnerThreadDestroysAWindow) {
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  // Starts as true so that the check below can pass only if DestroyWindow really returned false.
  bool destroyed = true;
  std::thread([&] { destroyed = DestroyWindow(window.Handle()); }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(IsWindow(window.Handle()));
}

TEST(WindowTest, PaintComesOnceForAnInvalidWindowAndDrawsOnItsImage) {
  RecordingWnd window;
  int paints = 0;
  window.handler = [&](uint32_t m, WPARAM, LPARAM) -> LRESULT {
    if (m != WM_PAINT) return 0;
    ++paints;
    LPaintStruct ps;
    // In Win32 BeginPaint marks the window as valid. If it stayed invalid, WM_PAINT would keep
    // coming and the loops over PeekMessage would not end.
    HDC dc = BeginPaint(window.Handle(), ps);
    // The right and bottom edges are not filled: (1, 1, 3, 2) colours x = 1 and 2 in row 1, so
    // pixel (3, 1) stays 0.
    dc->FillRect(LRect(1, 1, 3, 2), 0xFF00FF00u);
    EndPaint(window.Handle(), ps);
    return 0;
  };
  ASSERT_TRUE(window.Create(nullptr, LRect(0, 0, 4, 3), WS_VISIBLE));
  LMsg msg;
  while (PeekMessage(msg)) DispatchMessage(msg);
  EXPECT_EQ(paints, 1);
  HDC dc = GetDC(window.Handle());
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->Width(), 4);
  EXPECT_EQ(dc->Height(), 3);
  EXPECT_EQ(dc->GetPixel(1, 1), 0xFF00FF00u);
  EXPECT_EQ(dc->GetPixel(2, 1), 0xFF00FF00u);
  EXPECT_EQ(dc->GetPixel(3, 1), 0u);
  // (9, 9) lies outside the 4 by 3 image and reads as 0.
  EXPECT_EQ(dc->GetPixel(9, 9), 0u);
  // Invalidating twice gives one paint; the image follows a resize.
  InvalidateRect(window.Handle());
  InvalidateRect(window.Handle());
  while (PeekMessage(msg)) DispatchMessage(msg);
  EXPECT_EQ(paints, 2);
  MoveWindow(window.Handle(), 0, 0, 8, 2, true);
  while (PeekMessage(msg)) DispatchMessage(msg);
  EXPECT_EQ(paints, 3);
  EXPECT_EQ(GetDC(window.Handle())->Width(), 8);
}

TEST(WindowTest, InputStateIsWhatTheHostSet) {
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);
  SetAsyncKeyState(VK_CONTROL, true);
  // The top bit of the 16-bit state means that the key is down.
  EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  SetAsyncKeyState(VK_CONTROL, false);
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetAsyncKeyState(999), 0);
  SetCursorPos(12, -3);
  LPoint p;
  ASSERT_TRUE(GetCursorPos(p));
  EXPECT_EQ(p, (LPoint{12, -3}));
  HCURSOR previous = SetCursor(LoadCursor(IDC_HAND));
  EXPECT_EQ(CursorId(GetCursor()), IDC_HAND);
  // The cursor is put back because a later test in the same process could find the changed one.
  SetCursor(previous);
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  SetCapture(window.Handle());
  EXPECT_EQ(GetCapture(), window.Handle());
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
}

// The folder of the message ports of this user's processes.
std::string PortFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  // The order of the conditions matters: the pointer is tested before it is used, and info is read
  // only after stat has filled it. An unset or relative path, or one that is no directory, leads
  // to /tmp.
  if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
    return std::string(runtime) + "/strandel-windows-" + std::to_string(::geteuid());
  return "/tmp/strandel-windows-" + std::to_string(::geteuid());
}

// Sends raw bytes to the message port of a process.
void SendRaw(pid_t pid, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = PortFolder() + "/" + std::to_string(pid) + ".sock";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // EXPECT_EQ lets the function go on after a failed send, so the socket is still closed.
  EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The helper window's handle, once the helper has written it.
HWND ReadHandle(const std::filesystem::path& file) {
  HWND handle = nullptr;
  // The file is opened anew on each try, since it may be absent or still empty. If no number ever
  // appears the result is null, which the caller has to check.
  PumpUntil([&] {
    std::ifstream in(file);
    unsigned long long value = 0;
    if (in >> value) handle = WindowHandleFromValue(value);
    return handle != nullptr;
  });
  return handle;
}

TEST(WindowTest, PostsReachAWindowOfAnotherProcessAndBack) {
  TempFolder folder;
  const auto file = folder.Path("handle");
  child_test::ChildProcess peer({WINDOW_PEER, file.string()});
  ASSERT_GT(peer.Pid(), 0);
  RecordingWnd window;
  ASSERT_TRUE(window.CreateHidden());
  const HWND remote = ReadHandle(file);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(WindowProcessId(remote), static_cast<uint32_t>(peer.Pid()));
  // The handle still tells which process it belongs to, although this process has no such window.
  EXPECT_FALSE(IsWindow(remote));  // not a window of this process
  // Whatever is not a message of the window layer's own format is dropped by both ports.
  for (pid_t pid : {peer.Pid(), ::getpid()}) {
    SendRaw(pid, "junk!");
    SendRaw(pid, std::string(32, '\0'));
    SendRaw(pid, std::string(33, 'x'));
  }
  constexpr int kCount = 200;
  // wParam carries this window's handle so that the helper knows where to reply; lParam carries
  // the running number.
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(PostMessage(remote, WM_USER + 1, WindowHandleValue(window.Handle()), i));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_USER + 2) == kCount; }));
  // The reply to number i carries i + 1, so the values must run from 1 to 200. A lost, repeated or
  // reordered message breaks the sequence.
  int expected = 1;
  for (const LMsg& m : window.received) {
    if (m.message != WM_USER + 2) continue;
    EXPECT_EQ(m.wParam, WindowHandleValue(remote));
    EXPECT_EQ(m.lParam, expected++);
  }
  ASSERT_TRUE(PostMessage(remote, WM_USER + 3, 0, 0));
  // Waiting comes before the last post, which is expected to fail only once the helper has ended.
  EXPECT_EQ(peer.Wait(20000), 0);
  // The process is gone: its windows cannot be reached, and the post says so.
  EXPECT_FALSE(PostMessage(remote, WM_USER + 1, 0, 0));
}

TEST(WindowTest, TheCrossProcessPortIsPrivateToTheUser) {
  RecordingWnd window;
  // The window is created before the folder and the socket are looked at, so that the port exists
  // by then.
  ASSERT_TRUE(window.CreateHidden());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = "/tmp";
  struct stat info;
  if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) base = runtime;
  const std::string folder = base + "/strandel-windows-" + std::to_string(::geteuid());
  // lstat does not follow a symbolic link, so a link in place of the folder would fail the
  // directory check.
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  // The mask removes the file type bits and leaves the permissions: 0700 lets only the owner in,
  // and 0600 below does the same for the socket.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string port = folder + "/" + std::to_string(::getpid()) + ".sock";
  ASSERT_EQ(::lstat(port.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Keeps PortFolder in step with the path worked out here, on which SendRaw depends.
  EXPECT_EQ(folder, PortFolder());
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A handle of a process that has no port (pid 1 never makes our windows) cannot be posted to.
  EXPECT_FALSE(PostMessage(WindowHandleFromValue(uint64_t{1} << 32 | 1), WM_USER, 0, 0));
}

}  // namespace

// LWinSockets: the process-wide start of the socket library. The system's sockets need no start on
// this platform; the guard keeps the one place where a start would happen, and every socket handle
// and host helper passes through it.
#pragma once

class LWinSockets {
 public:
  // Marks the library started; never fails here.
  static void Startup();
  static bool Started();
};

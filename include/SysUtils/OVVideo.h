// A video coder instance of the maker's video library (LOVVideoDLL): the coder's handle and a
// memory stream for its frames. Destroying it closes the coder through the loader, when the
// library offers the close entry point, and then frees the stream.
#pragma once

#include "SysUtils/MemoryStream.h"
#include "SysUtils/OVVideoDLL.h"

class LOVVideo {
 public:
  // Takes over the coder handle that the library's open entry point gave.
  explicit LOVVideo(void* coder, LOVVideoDLL& loader = LOVVideoDLL::Instance()) : coder_(coder), loader_(loader) {}
  ~LOVVideo();
  LOVVideo(const LOVVideo&) = delete;
  LOVVideo& operator=(const LOVVideo&) = delete;

  void* Coder() const { return coder_; }
  LMemoryStream& Stream() { return stream_; }

 private:
  void* coder_;
  LOVVideoDLL& loader_;
  LMemoryStream stream_;
};

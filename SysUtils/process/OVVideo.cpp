#include "SysUtils/OVVideo.h"

LOVVideo::~LOVVideo() {
  // The stream member is freed after this body, so the coder is closed first.
  if (loader_.IOVVideo_Close != nullptr) loader_.IOVVideo_Close(coder_);
}

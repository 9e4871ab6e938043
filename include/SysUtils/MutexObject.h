// LMutexObject: a named lock shared by all processes of the user, used to detect a second instance
// of a program. Create answers true only for the first holder of the name; the name is released
// when the holder closes it or its process ends, however it ends.
#pragma once

#include "SysUtils/Strings.h"

class LMutexObject {
 public:
  LMutexObject() = default;
  LMutexObject(const LMutexObject&) = delete;
  LMutexObject& operator=(const LMutexObject&) = delete;
  // Closes the handle; never throws.
  ~LMutexObject();

  // True when this object now holds the name. False when another holder (in this or another
  // process) has it, in which case the handle is kept, or when it cannot be created.
  bool Create(const WideString& name);
  void Close();

 private:
  int handle_ = -1;
};

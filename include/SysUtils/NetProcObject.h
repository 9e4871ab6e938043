// LNetProcObject: the child side of the one-connection-per-process server mode as a child program
// uses it: it holds the child object, and destroying it destroys the child.
#pragma once

#include <memory>

#include "SysUtils/ChildProcObject.h"

class LNetProcObject {
 public:
  // Throws as LChildProcObject does.
  LNetProcObject(const WideString& serviceName, const LSocketParams& params, LNetServerNotifyEvent* notify)
      : child_(std::make_unique<LChildProcObject>(serviceName, params, notify)) {}

  // True while the child has a listener thread.
  bool Active() const { return child_->HasListener(); }
  LChildProcObject& Child() { return *child_; }

 private:
  std::unique_ptr<LChildProcObject> child_;
};

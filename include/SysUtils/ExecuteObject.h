// LExecuteObject: a work item for the threads manager, something with a name and a piece of work.
// The pool thread that runs an item deletes it afterwards through the virtual destructor.
#pragma once

class LThreadObject;

class LExecuteObject {
 public:
  virtual ~LExecuteObject() = default;
  // The item's name, used in log texts.
  virtual const char* ClassName() const = 0;
  // The work. Exceptions are caught and logged by the pool thread.
  virtual void Execute() = 0;
  // Tells the item which pool thread will run it, before it runs. Does nothing by default.
  virtual void SetThread(LThreadObject* thread) {}

 protected:
  LExecuteObject() = default;
  LExecuteObject(const LExecuteObject&) = default;
  LExecuteObject& operator=(const LExecuteObject&) = default;
};

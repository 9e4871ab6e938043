// LShowObject: the content of a view, chosen by the view's mode. The view hands it every command
// that is not routed elsewhere and destroys it with itself.
#pragma once

class LJSON;

class LShowObject {
 public:
  virtual ~LShowObject() = default;
  // Runs one command of the host; the reply stays as the content leaves it.
  virtual void Executes(const LJSON& command, LJSON& reply) = 0;
};

class LWindowObject;
class NoCaseString;

// The content object of a new view of the mode, constructed with the view as its host window; null
// for modes without content ("Password" and modes the library does not know).
LShowObject* CreateShowObject(const NoCaseString& mode, LWindowObject* view);

#include "DicomNet/AfterAnswer.h"

#include "SysUtils/Log.h"

namespace dicomnet {

namespace {

thread_local AfterAnswerScope* currentScope = nullptr;

void RunLogged(const std::function<void()>& work) {
  try {
    work();
  }
  LOG_CATCH_ALL(u"AfterAnswer")
}

}  // namespace

void AfterAnswer(std::function<void()> work) {
  if (!work) return;
  if (currentScope) {
    currentScope->work_.push_back(std::move(work));
    return;
  }
  RunLogged(work);
}

AfterAnswerScope::AfterAnswerScope() : outer_(currentScope) { currentScope = this; }

AfterAnswerScope::~AfterAnswerScope() {
  currentScope = outer_;
  // Work that the work run here queues goes to the scope around this one, or runs at once.
  for (const std::function<void()>& work : work_) RunLogged(work);
}

}  // namespace dicomnet

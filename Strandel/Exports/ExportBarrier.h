// The barrier every exported function runs its body behind: no exception reaches the host. A
// standard exception goes to the logger's exception entry, anything else is logged under the
// export's tag, and the export's neutral result is returned.
#pragma once

#include <exception>
#include <utility>

#include "SysUtils/Log.h"

template <typename Result, typename Body>
Result ExportBarrier(const char16_t* tag, Result neutral, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    LogException(e, "Exports", __LINE__);
  } catch (...) {
    Log(2, tag, u"Unkown exception!");
  }
  return neutral;
}

template <typename Body>
void ExportBarrierVoid(const char16_t* tag, Body&& body) noexcept {
  ExportBarrier(tag, 0, [&] {
    std::forward<Body>(body)();
    return 0;
  });
}

#include "UnwrittenList.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A name a device's export can have: a control character comes from damage (a NUL byte would cut
// the task's path to the task folder itself) or an editor, and names nothing to report.
bool MeansAName(const std::string& line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

void LUnwrittenListReader::Feed(const char* bytes, size_t size) {
  while (size != 0) {
    const auto* end = static_cast<const char*>(std::memchr(bytes, '\n', size));
    const size_t part = end ? static_cast<size_t>(end - bytes) : size;
    // Up to one byte past the longest name: room for a CR after it.
    const size_t room = kUnwrittenListMaxLineBytes + 1 - std::min(line_.size(), kUnwrittenListMaxLineBytes + 1);
    line_.append(bytes, std::min(part, room));
    if (part > room) overlong_ = true;
    if (!end) return;
    TakeLine();
    bytes = end + 1;
    size -= part + 1;
  }
}

LUnwrittenList& LUnwrittenListReader::End() {
  if (!line_.empty() || overlong_) TakeLine();
  return list_;
}

void LUnwrittenListReader::TakeLine() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  const bool overlong = std::exchange(overlong_, false) || line_.size() > kUnwrittenListMaxLineBytes;
  if (std::exchange(first_, false)) {
    if (!overlong) list_.mode = line_;
  } else if (overlong || !MeansAName(line_)) {
    ++list_.refused;
  } else if (line_.empty()) {
    // passed over
  } else if (list_.names.size() >= kUnwrittenListMaxTasks) {
    ++list_.beyondLimit;
  } else {
    WideString name;
    name.AssignUtf8(line_.c_str(), static_cast<int32_t>(line_.size()));
    list_.names.push_back(std::move(name));
  }
  line_.clear();
}

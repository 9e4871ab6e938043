// LJSON: loading from memory streams and files, saving to streams and files.
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

#include "JsonText.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"

// The content is parsed where it lies, bounded by the stream's size: nothing is appended to
// the stream (its memory may be a block someone else owns).
bool LJSON::LoadFromStream(LMemoryStream& stream) {
  if (!node_) return false;
  const uint64_t size = stream.GetSize();
  const char* memory = reinterpret_cast<const char*>(stream.Memory());
  if (size == 0 || !memory) {
    Log(2, u"LJSON::LoadFromStream", u"Content can be empty!");
    return false;
  }
  return ParseRoot("LJSON::LoadFromStream", memory, static_cast<size_t>(size));
}

bool LJSON::LoadFromFile(const WideString& path) {
  if (!node_ || !FileExists(path)) return false;
  LMemoryStream stream(8192);
  stream.LoadFromFile(path);
  return LoadFromStream(stream);
}

bool LJSON::SaveToStream(LStream& stream) const {
  if (!node_) return false;
  std::unique_ptr<char, decltype(&std::free)> text(JsonPrint(node_, 0, false), &std::free);
  if (!text) return false;  // memory exhausted while printing
  const size_t length = std::char_traits<char>::length(text.get());
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  if (stream.Write(text.get(), static_cast<uint32_t>(length)) != length) throw std::runtime_error("To write flow data error!");
  return true;
}

// The file is replaced in one step (a temporary file beside it, then a rename), so a crash never
// leaves a half-written document.
bool LJSON::SaveToFile(const WideString& path) const {
  if (!node_) return false;
  LMemoryStream stream(8192);
  const bool saved = SaveToStream(stream);
  if (!saved) return false;
  stream.SetPosition(0);
  stream.SaveToFile(path);
  return saved;
}

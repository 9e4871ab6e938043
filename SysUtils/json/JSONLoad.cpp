// LJSON: loading from wide and UTF-8 text, and printing.
#include <cstdlib>
#include <memory>

#include "JsonText.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"

namespace {

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using PrintedText = std::unique_ptr<char, FreeText>;

}  // namespace

// Parses text into a new tree that replaces this handle's. The text is parsed before the old
// tree goes, so it may even point into that tree. On failure the handle gets a Null node and
// one record is logged under tag.
bool LJSON::ParseRoot(const char* tag, const char* text, size_t length) {
  JsonNode* root = JsonParse(text, length);
  if (root) {
    ReplaceTree(root);
    return true;
  }
  Log(2, WideString(tag), json_text::ParseErrorText(text, length, JsonGetErrorPtr()));
  ReplaceTree(JsonCreateNull());
  return false;
}

bool LJSON::Load(const char16_t* text) {
  if (!node_) return false;
  AnsiString utf8;
  utf8.AssignUtf8(text ? text : u"");
  if (utf8.empty()) return false;
  if (node_->handle) {
    // A member handle on its member: the new value takes the member's place in its parent.
    if (JsonParseInto(node_, utf8.c_str(), utf8.size())) return true;
    Log(2, WideString(json_text::kLoadMemberTag), json_text::ParseErrorText(utf8.c_str(), utf8.size(), JsonGetErrorPtr()));
    return false;
  }
  return ParseRoot(json_text::kLoadRootTag, utf8.c_str(), utf8.size());
}

bool LJSON::LoadUtf8(const char* text) {
  if (!node_ || !text || !*text) return false;
  return ParseRoot("LJSON::LoadUtf8", text, std::char_traits<char>::length(text));
}

WideString LJSON::ToString() const {
  if (!node_) return WideString();
  PrintedText text(JsonPrint(node_, 0, false));
  return json_text::Utf8ToWide(text.get());
}

WideString LJSON::ToFormattedString() const {
  if (!node_) return WideString();
  PrintedText text(JsonPrint(node_, 0, true));
  return json_text::Utf8ToWide(text.get());
}

AnsiString LJSON::ToStringUTF8() const {
  if (!node_) return AnsiString();
  PrintedText text(JsonPrint(node_, 0, false));
  return AnsiString(text.get());
}

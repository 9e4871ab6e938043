// su_tool b64 enc|dec: Base64 of standard input, read and written in blocks.
#include <string>

#include "SysUtils/Strings.h"
#include "ToolCommand.h"

namespace {

// Whole groups of three bytes encode to whole groups of four characters, so blocks encode apart.
constexpr size_t kEncodeBlock = 3 << 20;
constexpr size_t kDecodeBlock = 4 << 20;

void Encode() {
  tool::ForEachStdinBlock(kEncodeBlock, [](std::string_view block) {
    tool::WriteStdout(AnsiString(block.data(), block.size()).Base64Encode());
  });
}

// Decoding ends at the first character outside the alphabet ("=" included), as the library's
// decoder does on the whole text; a block that decodes short is where that happened.
void Decode() {
  std::string pending;
  bool ended = false;
  tool::ForEachStdinBlock(kDecodeBlock, [&](std::string_view block) {
    if (ended) return;
    pending.append(block);
    const size_t whole = pending.size() / 4 * 4;
    const AnsiString out = AnsiString(pending.data(), whole).Base64Decode();
    tool::WriteStdout(out);
    if (out.size() < whole / 4 * 3) {
      ended = true;
      pending.clear();
    } else {
      pending.erase(0, whole);
    }
  });
  if (!ended && !pending.empty()) tool::WriteStdout(AnsiString(pending.data(), pending.size()).Base64Decode());
}

}  // namespace

static tool::ToolCommand b64("b64", "enc|dec", "Base64-encodes (enc) or decodes (dec) standard input to standard output.",
                             [](const std::vector<std::string>& args) {
                               tool::RequireArgCount(args, 1, 1);
                               tool::RequireChoice(args[0], {"enc", "dec"});
                               if (args[0] == "enc")
                                 Encode();
                               else
                                 Decode();
                               return 0;
                             });

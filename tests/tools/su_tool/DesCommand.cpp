// su_tool des enc|dec KEYHEX IVHEX: Triple-DES CBC (24-byte key, 8-byte IV, both in hex) of
// standard input, no padding; fails when the input is not whole 8-byte blocks.
#include <stdexcept>
#include <cstdlib>

#include "SysUtils/TripleDes.h"
#include "ToolCommand.h"

// Takes two characters per byte, so "1aff" becomes 0x1a, 0xff; an odd length is refused before out
// is touched. Empty text succeeds with no bytes, and a failure midway leaves the earlier bytes in
// out, so a caller must check both the result and the size.
static bool ParseHex(const std::string& hex, std::vector<uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

static tool::ToolCommand des("des", "enc|dec KEYHEX IVHEX", "Triple-DES CBC of standard input (24-byte key and 8-byte IV in hexadecimal, no padding).", [](const std::vector<std::string>& args) {
  std::vector<uint8_t> key, iv;
  tool::RequireArgCount(args, 3, 3);
  tool::RequireChoice(args[0], {"enc", "dec"});
  if (!ParseHex(args[1], key) || key.size() != 24) throw tool::UsageError("the key must be 48 hexadecimal digits");
  if (!ParseHex(args[2], iv) || iv.size() != 8) throw tool::UsageError("the IV must be 16 hexadecimal digits");
  std::string data = tool::ReadAllStdin();
  TripleDesContext context;
  TripleDesInit(context, key.data(), iv.data(), args[0] == "enc");
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  // Works in place, with data as both source and destination, so the result has the input's
  // length. A non-zero return throws before the write, and nothing reaches standard output.
  if (TripleDesCbc(context, bytes, bytes, data.size()) != 0)
    throw std::runtime_error("the input is not a whole number of 8-byte blocks");
  tool::WriteStdout(data);
  return 0;
});

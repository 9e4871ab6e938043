// su_tool cipher: the string cipher over standard input.
//   enc MODE KEY | dec MODE KEY   block family (mode 0 AES-128, other AES-256)
//   stream MODE KEY               block family, whole-stream decryption (keeps NULs)
//   senc KEY | sdec KEY           chained family (Triple DES)
//   alphabet block|chained        prints the alphabet in use
// Exit code 1 when a decryption gives an empty result.
#include <cstdlib>

#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/MemoryStream.h"
#include "ToolCommand.h"

static tool::ToolCommand cipher(
    "cipher", "enc MODE KEY | dec MODE KEY | stream MODE KEY | senc KEY | sdec KEY | alphabet block|chained",
    "Enciphers or deciphers standard input with the string ciphers (MODE 0: AES-128, other: AES-256; senc/sdec: "
    "Triple DES), or prints an alphabet.",
    [](const std::vector<std::string>& args) {
      tool::RequireArgCount(args, 2, 3);
      const std::string& op = args[0];
      tool::RequireChoice(op, {"enc", "dec", "stream", "senc", "sdec", "alphabet"});
      const size_t wanted = op == "alphabet" || op == "senc" || op == "sdec" ? 2 : 3;
      if (args.size() != wanted) throw tool::UsageError(op + " takes " + std::to_string(wanted - 1) + " argument(s)");
      if (op == "alphabet") {
        tool::RequireChoice(args[1], {"block", "chained"});
        auto& settings = LCipherSettings::Instance();
        const auto alphabet = args[1] == "block" ? settings.BlockAlphabet() : settings.ChainedAlphabet();
        tool::WriteStdout(std::string(alphabet->Characters()));
        return 0;
      }
      const std::string in = tool::ReadAllStdin();
      if (op == "stream" && args.size() == 3) {
        const LCipherKey key(AnsiString(args[2]), static_cast<int32_t>(std::strtol(args[1].c_str(), nullptr, 10)));
        LMemoryStream input, output;
        stream_util::WriteAll(input, in.data(), in.size());
        if (!key.StreamDecrypt(input, output)) return 1;
        tool::WriteStdout(std::string(reinterpret_cast<const char*>(output.Memory()), output.GetSize()));
        return 0;
      }
      const AnsiString input(in.data(), in.size());
      AnsiString out;
      if ((op == "enc" || op == "dec") && args.size() == 3) {
        const LCipherKey key(AnsiString(args[2]), static_cast<int32_t>(std::strtol(args[1].c_str(), nullptr, 10)));
        out = op == "enc" ? key.Encrypt(input) : key.Decrypt(input);
      } else if ((op == "senc" || op == "sdec") && args.size() == 2) {
        const LCipherKey key{AnsiString(args[1])};
        out = op == "senc" ? key.StringEncrypt(input) : key.StringDecrypt(input);
      }
      tool::WriteStdout(out);
      return out.empty() && !input.empty() ? 1 : 0;
    });

// su_tool xml [print|printer|tree] [FILE]: parses standard input (or loads FILE, which may be an
// enciphered "XMX" file) and writes
//   print    the document's printed form (the default),
//   printer  the form the printing visitor writes,
//   tree     the element tree for comparisons with other parsers, one line per item, every name,
//            value and text as hexadecimal bytes:  E name / A name value / T text / C cdata / ).
// Exit code 1 (with "error ID ROW COL TEXT" on standard error) when the document records an error.
#include <cstdio>
#include <stdexcept>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"
#include "SysUtils/XmlPrinter.h"
#include "SysUtils/XmlText.h"
#include "ToolCommand.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

void DumpTree(const LXmlNode* node, std::string& out) {
  for (; node; node = node->NextSibling()) {
    if (const LXmlElement* element = node->ToElement()) {
      out += "E " + Hex(element->ValueStr()) + "\n";
      for (const LXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        out += "A " + Hex(a->NameStr()) + " " + Hex(a->ValueStr()) + "\n";
      if (!element->NoChildren()) DumpTree(element->FirstChild(), out);
      out += ")\n";
    } else if (const LXmlText* text = node->ToText()) {
      out += (text->CDATA() ? "C " : "T ") + Hex(text->ValueStr()) + "\n";
    }
  }
}

}  // namespace

static tool::ToolCommand xml("xml", "[print|printer|tree] [FILE]", "Parses standard input or FILE (plain or enciphered XML) and prints the document or its element tree.", [](const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? "print" : args[0];
  tool::RequireArgCount(args, 0, 2);
  tool::RequireChoice(mode, {"print", "printer", "tree"});
  LXmlDocument document;
  if (args.size() == 2) {
    tool::RequireInputFile(args[1]);
    if (!document.LoadFile(AnsiString(FromOsPath(args[1]))) && !document.Error())
      throw std::runtime_error(args[1] + ": could not be read as an XML document");
  } else {
    const std::string input = tool::ReadAllStdin();
    LMemoryStream stream;
    stream_util::WriteAll(stream, input.data(), input.size());
    document.LoadFromStream(stream);
  }
  if (document.Error()) {
    std::fprintf(stderr, "error %d %d %d %s\n", document.ErrorId(), document.ErrorRow(), document.ErrorCol(), document.ErrorDesc());
    return 1;
  }
  std::string out;
  if (mode == "print") {
    document.PrintTo(out, 0);
  } else if (mode == "printer") {
    LXmlPrinter printer;
    document.Accept(&printer);
    out = printer.Str();
  } else if (!document.NoChildren()) {
    DumpTree(document.FirstChild(), out);
  }
  tool::WriteStdout(out);
  return 0;
});

// su_tool lines save FILE: the UTF-8 lines of standard input saved as a string list file.
// su_tool lines load FILE: a string list file loaded and printed as UTF-8 lines.
// su_tool lines loada FILE: the same through the narrow list, lines printed as their bytes.
#include "SysUtils/FileStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/StringListA.h"
#include "ToolCommand.h"

static tool::ToolCommand lines("lines", "save|load|loada FILE", "Saves the lines of standard input as a string list file, or loads one and prints its lines.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 2, 2);
  tool::RequireChoice(args[0], {"save", "load", "loada"});
  const WideString path = FromOsPath(args[1]);
  if (args[0] == "save") {
    WideString text;
    const std::string input = tool::ReadAllStdin();
    text.AssignUtf8(input.data(), static_cast<int32_t>(input.size()));
    LStringList list;
    text.Split(list, u'\n');
    LFileStream file(path, CFile::modeCreate | CFile::modeWrite);
    list.SaveToStream(file);
    return 0;
  }
  tool::RequireInputFile(args[1]);
  std::string out;
  if (args[0] == "load") {
    LStringList list;
    list.LoadFromFile(path);
    for (uint32_t i = 0; i < list.Count(); ++i) out += list.Strings(i).ToUtf8() + "\n";
  } else {
    LStringListA list;
    list.LoadFromFile(AnsiString(path));
    for (uint32_t i = 0; i < list.Count(); ++i) out += list.Strings(i) + "\n";
  }
  tool::WriteStdout(out);
  return 0;
});

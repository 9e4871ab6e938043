// su_tool ini set FILE SECTION KEY VALUE: writes one value (UTF-8 arguments) and saves the file.
// su_tool ini get FILE SECTION KEY: prints the value as UTF-8 (exit 1 when it is missing).
// su_tool ini dump FILE: prints every section and key in saving order as UTF-8 lines.
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "ToolCommand.h"

namespace {

// The length is passed explicitly, so the conversion does not look for a terminator; it must fit
// in an int32_t.
WideString Utf8(const std::string& text) {
  WideString wide;
  wide.AssignUtf8(text.data(), static_cast<int32_t>(text.size()));
  return wide;
}

}  // namespace

static tool::ToolCommand ini("ini", "set FILE SECTION KEY VALUE | get FILE SECTION KEY | dump FILE",
                             "Writes one value of an INI file (set), prints one (get; exit 1 when missing) or all (dump).",
                             [](const std::vector<std::string>& args) {
                               tool::RequireArgCount(args, 2, 5);
                               tool::RequireChoice(args[0], {"set", "get", "dump"});
                               // The counts include the operation itself. The 2 to 5 check above
                               // only covers reading args[0]; this exact one lets each branch
                               // below index its own arguments, up to args[4] for set.
                               const size_t wanted = args[0] == "set" ? 5 : args[0] == "get" ? 4 : 2;
                               if (args.size() != wanted)
                                 throw tool::UsageError(args[0] + " takes " + std::to_string(wanted - 1) + " argument(s)");
                               // set skips this check, so it can name a file that is not there
                               // yet.
                               if (args[0] != "set") tool::RequireInputFile(args[1]);
                               LIniFileConfig config(FromOsPath(args[1]));
                               if (args[0] == "set") {
                                 config.WriteString(Utf8(args[2]), Utf8(args[3]), Utf8(args[4]));
                                 config.SaveToFile(u"");
                                 // The exit status comes from the modified flag as it stands after
                                 // the save, so this must follow SaveToFile: a flag still set
                                 // gives 1.
                                 return config.IsModified() ? 1 : 0;
                               }
                               if (args[0] == "get") {
                                 // U+FFFF is a Unicode noncharacter, so as the default it tells a
                                 // missing key from one with an empty value: the empty value
                                 // prints a bare line break and exits 0, while the default coming
                                 // back exits 1.
                                 const WideString missing = u"\uFFFF";
                                 const WideString value = config.ReadString(Utf8(args[2]), Utf8(args[3]), missing);
                                 if (value == missing) return 1;
                                 tool::WriteStdout(value.ToUtf8() + "\n");
                                 return 0;
                               }
                               {
                                 std::string out;
                                 LStringList sections;
                                 config.ReadSections(u"", sections);
                                 // A section S holding key K with value V adds the lines "[S]" and
                                 // "K=V". Values are fetched by section and key name, and all text
                                 // gathers in out for a single write.
                                 for (uint32_t i = 0; i < sections.Count(); ++i) {
                                   out += "[" + sections[i].ToUtf8() + "]\n";
                                   LStringList keys;
                                   config.ReadSection(sections[i], keys);
                                   for (uint32_t k = 0; k < keys.Count(); ++k)
                                     out += keys[k].ToUtf8() + "=" + config.ReadString(sections[i], keys[k], u"").ToUtf8() + "\n";
                                 }
                                 tool::WriteStdout(out);
                                 return 0;
                               }
                             });

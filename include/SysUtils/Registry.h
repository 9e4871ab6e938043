// A file-backed stand-in for the system registry, for the few keys and text values the programs
// read, write and delete (the installer's uninstall key, the start-up entry, the shell folders).
// Each hive is one INI file "<root>/<hive>.ini" (UTF-16): a section per key path, written with "\"
// between components ("SOFTWARE\Microsoft\..."), a key per value name, text values only (REG_SZ).
// Names compare without regard to ASCII case, as registry names do. A key exists when its section
// or a section below it exists. Every change is made under a lock on "<hive>.lock" and written to
// a temporary file that replaces the hive in one step.
//
// The root is the setting STRANDEL_REGISTRY_ROOT (environment); without it
// "$XDG_DATA_HOME/strandel/registry" (or "$HOME/.local/share/strandel/registry").
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

enum class LRegistryHive { LocalMachine, CurrentUser };

// System error codes the store answers with, as the registry functions do.
constexpr int32_t kRegistryOk = 0;
constexpr int32_t kRegistryNotFound = 2;
constexpr int32_t kRegistryAccessDenied = 5;  // also: a key that still has sub-keys

WideString RegistryRoot();

bool RegistryKeyExists(LRegistryHive hive, const WideString& keyPath);
// The value's text; false when the key or the value is missing.
bool RegistryReadValue(LRegistryHive hive, const WideString& keyPath, const WideString& name, WideString& value);
// Creates the key (and its parents, implicitly) when missing and sets the value.
int32_t RegistrySetValue(LRegistryHive hive, const WideString& keyPath, const WideString& name, const WideString& value);
int32_t RegistryDeleteValue(LRegistryHive hive, const WideString& keyPath, const WideString& name);
// Deletes a key that has no sub-keys, with its values: kRegistryAccessDenied when it has sub-keys,
// kRegistryNotFound when it does not exist.
int32_t RegistryDeleteKey(LRegistryHive hive, const WideString& keyPath);

// The folders the system's shell keeps for all users, from the values "Common Programs" and
// "Common Desktop" of HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders". Empty when the value is missing or is not an absolute path.
enum class LShellFolder { CommonPrograms, CommonDesktop };
WideString GetShellFolder(LShellFolder folder);

// True when the program runs as a 32-bit process on a 64-bit system. Never here: the programs are
// built for the system they run on.
bool IsWow64();

#include "UninstallPlaces.h"

WideString UninstallKeyPath(bool wow64) {
  return wow64 ? u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carvelin_is1"
               : u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carvelin_is1";
}

WideString RunKeyPath(bool wow64) {
  return wow64 ? u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
               : u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
}

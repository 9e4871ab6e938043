// The text of an environment variable, empty when it is not set.
#pragma once

#include <cstdlib>
#include <string>

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The member names of a JSON object in their order, and a list of expected names to compare them
// with: the tests check that a request or an answer carries exactly the members a peer expects.
#pragma once

#include <initializer_list>
#include <vector>

#include "SysUtils/JSON.h"

inline std::vector<WideString> MemberNames(LJSON& object) {
  std::vector<WideString> names;
  for (LJSON* member = &object.First(); !member->IsEnd(); member = &member->Next()) names.push_back(member->Name());
  return names;
}

inline std::vector<WideString> Names(std::initializer_list<const char16_t*> names) { return {names.begin(), names.end()}; }

// The rules of the fault proxy (s3_fault_proxy.py) as a test sets them. Set writes a new list and
// empties the proxy's log after checking that every rule of the list before was served at least
// once: a rule that no longer matches what the client sends fails the test instead of letting it
// pass without the fault it was written for.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

class FaultRules {
 public:
  // file: the proxy's rules file (its log is file + ".log").
  explicit FaultRules(std::string file) : file_(std::move(file)) {}

  // One rule; ids must be unique in a run, the proxy counts uses per id.
  static std::string Rule(const std::string& id, const std::string& method, const std::string& path, const std::string& action,
                          int times = 1) {
    return "{\"id\":\"" + id + "\"," + (method.empty() ? "" : "\"method\":\"" + method + "\",") + "\"path\":\"" + path + "\"," + action +
           ",\"times\":" + std::to_string(times) + "}";
  }

  // The action of a rule that serves a made-up object of size bytes (byte i is i % 251) under
  // the ETag, with Range support.
  static std::string MadeUp(int64_t size, const std::string& etag) {
    return "\"action\":\"huge\",\"size\":" + std::to_string(size) + ",\"etag\":\"" + etag + "\"";
  }
  // How the answer to a resumed download can be of another version of an object of size bytes
  // with ETag "v1" than its first bytes.
  struct VersionChange {
    const char* name;
    int64_t size;
    const char* etag;
  };
  static std::vector<VersionChange> VersionChanges(int64_t size) { return {{"other-etag", size, "v2"}, {"other-size", size + 7, "v1"}}; }

  void Set(const std::string& json) {
    ExpectServed();
    std::ofstream(file_ + ".log", std::ios::trunc);
    std::ofstream(file_, std::ios::trunc) << json;
    ids_.clear();
    static const std::regex id("\"id\":\"([^\"]*)\"");
    for (std::sregex_iterator it(json.begin(), json.end(), id), end; it != end; ++it) ids_.push_back((*it)[1]);
  }

  // Requests that the rule id answered since the rules were set.
  int Served(const std::string& id) const {
    std::ifstream log(file_ + ".log");
    int count = 0;
    for (std::string line; std::getline(log, line);)
      if (line.size() > id.size() + 6 && line.compare(line.size() - id.size() - 6, std::string::npos, " rule=" + id) == 0) ++count;
    return count;
  }

  // Lines of the proxy's log since the rules were set that hold every one of the texts.
  int Requests(std::initializer_list<const char*> texts) const {
    std::ifstream log(file_ + ".log");
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      bool all = true;
      for (const char* text : texts) all = all && line.find(text) != std::string::npos;
      count += all;
    }
    return count;
  }

  // The proxy's log since the rules were set (for failure messages).
  std::string Log() const {
    std::ifstream log(file_ + ".log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

  void ExpectServed() const {
    for (const std::string& id : ids_) EXPECT_GT(Served(id), 0) << "the fault rule \"" << id << "\" was never served";
  }

 private:
  std::string file_;
  std::vector<std::string> ids_;
};

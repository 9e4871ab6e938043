/*
 * Reads and writes XML text by plain string search, without building a tree. XmlFirst leans on
 * XmlAll and resolves the entities of the first hit, while AppendUtf8 supplies the bytes of
 * numeric references. Malformed input raises no error: the element scan ends with what it has
 * found so far, and an unknown entity stays as written.
 */
#include "S3Xml.h"

#include <cstdlib>

namespace tarnwell {

namespace {

// Writes one code point as one to four UTF-8 bytes: 0xE9 gives 0xC3 0xA9. Values from 0x110000 on
// add nothing.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::vector<std::string> XmlAll(const std::string& xml, const std::string& tag) {
  std::vector<std::string> found;
  const std::string open = "<" + tag;
  const std::string close = "</" + tag + ">";
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string::npos) {
    const size_t after = at + open.size();
    // The tag name has to end here: a search for "Key" also hits "KeyCount", which is passed over.
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/')) {
      at = after;
      continue;
    }
    const size_t contentStart = xml.find('>', after);
    if (contentStart == std::string::npos) break;
    if (xml[contentStart - 1] == '/') {  // <tag/>
      found.emplace_back();
      at = contentStart + 1;
      continue;
    }
    const size_t end = xml.find(close, contentStart + 1);
    if (end == std::string::npos) break;
    found.push_back(xml.substr(contentStart + 1, end - contentStart - 1));
    at = end + close.size();
  }
  return found;
}

std::string XmlFirst(const std::string& xml, const std::string& tag) {
  auto all = XmlAll(xml, tag);
  return all.empty() ? std::string() : XmlUnescape(all.front());
}

std::string XmlUnescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const size_t semi = text.find(';', i);
    // A semicolon more than ten characters on is not taken as this entity's end; in "&#x10FFFF;"
    // it stands nine on.
    if (semi == std::string::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string name = text.substr(i + 1, semi - i - 1);
    if (name == "amp") out.push_back('&');
    else if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      AppendUtf8(out, std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
    } else {
      out.push_back('&');
      continue;
    }
    // Stops on the semicolon; the loop's own step then moves past it.
    i = semi;
  }
  return out;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  // One pass over the source, so the '&' of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tarnwell

// The few elements of S3's XML answers that the client reads. The answers are flat and small, so
// elements are found by name. A text is unescaped exactly once: XmlAll hands back the inner XML
// of each element as it stands, XmlFirst the text with the five XML entities and character
// references resolved.
#pragma once

#include <string>
#include <vector>

namespace tarnwell {

// Inner text of the first <tag>...</tag>; empty when absent.
std::string XmlFirst(const std::string& xml, const std::string& tag);
// Inner XML of every <tag>...</tag>, in order, not nested, still escaped (read its elements with
// XmlFirst).
std::vector<std::string> XmlAll(const std::string& xml, const std::string& tag);
std::string XmlUnescape(const std::string& text);
std::string XmlEscape(const std::string& text);

}  // namespace tarnwell

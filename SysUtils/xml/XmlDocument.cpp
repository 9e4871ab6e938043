#include "SysUtils/XmlDocument.h"

#include "SysUtils/XmlVisitor.h"
#include "XmlAssert.h"
#include "XmlParsingData.h"

namespace {

constexpr const char* kErrorTexts[kXmlErrorCount] = {
    "No error",
    "Error",
    "Failed to open file",
    "Memory allocation failed.",
    "Error parsing Element.",
    "Failed to read Element name",
    "Error reading Element value.",
    "Error reading Attributes.",
    "Error: empty tag.",
    "Error reading end tag.",
    "Error parsing Unknown.",
    "Error parsing Comment.",
    "Error parsing Declaration.",
    "Error document empty.",
    "Error null (0) or unexpected EOF found in input stream.",
    "Error parsing CDATA.",
    "Error when TiXmlDocument added to document, because TiXmlDocument can only be at the root.",
};

}  // namespace

const char* LXmlDocument::ErrorText(int32_t id) {
  return id >= 0 && id < kXmlErrorCount ? kErrorTexts[id] : "";
}

void LXmlDocument::ClearError() {
  error_ = false;
  errorId_ = 0;
  errorDesc_.clear();
  errorLocation_.row = errorLocation_.col = 0;
}

void LXmlDocument::SetError(int32_t id, const char* position, LXmlParsingData* data, LXmlEncoding encoding) {
  if (error_) return;
  XML_ASSERT(id > 0 && id < kXmlErrorCount);
  error_ = true;
  errorId_ = id;
  errorDesc_ = kErrorTexts[id];
  errorLocation_.Clear();
  if (position && data) {
    data->Stamp(position, encoding);
    errorLocation_ = data->Cursor();
  }
}

LXmlNode* LXmlDocument::Clone() const {
  auto* copy = new LXmlDocument;
  CopyTo(copy);
  copy->error_ = error_;
  copy->errorId_ = errorId_;
  copy->errorDesc_ = errorDesc_;
  copy->tabSize_ = tabSize_;
  copy->errorLocation_ = errorLocation_;
  copy->byteOrderMark_ = byteOrderMark_;
  for (const LXmlNode* child = NoChildren() ? nullptr : FirstChild(); child; child = child->NextSibling())
    copy->LinkEndChild(child->Clone());
  return copy;
}

bool LXmlDocument::Accept(LXmlVisitor* visitor) const {
  if (visitor->VisitEnter(*this)) {
    for (const LXmlNode* child = NoChildren() ? nullptr : FirstChild(); child; child = child->NextSibling())
      if (!child->Accept(visitor)) break;
  }
  return visitor->VisitExit(*this);
}

void LXmlDocument::PrintTo(std::string& out, int32_t depth) const {
  for (const LXmlNode* child = NoChildren() ? nullptr : FirstChild(); child; child = child->NextSibling()) {
    child->PrintTo(out, depth);
    out += '\n';
  }
}

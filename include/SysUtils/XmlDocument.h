// LXmlDocument: the root of an XML tree, its loaders and its error state. Documents are created by
// their users (usually on the stack) and own the whole tree. Every load first deletes the previous
// children; a load that hits an error keeps the nodes read so far, records the first error and
// returns false.
//
// Enciphered files: a file whose extension is "XMX" (any case) is the block cipher's text form of
// the document, read with the file key of LCipherSettings.
#pragma once

#include <cstdint>
#include <string>

#include "SysUtils/Strings.h"
#include "SysUtils/XmlNode.h"

class LMemoryStream;

class LXmlDocument : public LXmlNode {
 public:
  LXmlDocument() : LXmlNode(kDocument) {}

  // path: GB18030 text. False without touching the document when no such file exists. The
  // encoding argument is ignored (the text decides).
  bool LoadFile(const AnsiString& path, LXmlEncoding encoding = kXmlEncodingUnknown);
  // Parses the whole content of the stream: UTF-16 LE after the mark FF FE (converted to UTF-8),
  // otherwise the bytes as they are, after a UTF-8 byte-order mark if there is one. The stream's
  // content and position are as they were afterwards.
  bool LoadFromStream(LMemoryStream& stream, LXmlEncoding encoding = kXmlEncodingUnknown);
  bool LoadFromText(const char* text);
  // Parses a whole NUL-terminated text into this document (after clearing the error state).
  // Returns the position after the last node read, or null on failure.
  const char* Parse(const char* p, LXmlParsingData* data = nullptr, LXmlEncoding encoding = kXmlEncodingUnknown) override;

  bool Error() const { return error_; }
  int32_t ErrorId() const { return errorId_; }
  const char* ErrorDesc() const { return errorDesc_.c_str(); }
  // Where the first error was found, counted from 0; -1 when the error has no position.
  int32_t ErrorRow() const { return errorLocation_.row; }
  int32_t ErrorCol() const { return errorLocation_.col; }
  void ClearError();
  // Columns per tab for location counting (4 by default); below 1 turns counting off.
  void SetTabSize(int32_t tabSize) { tabSize_ = tabSize; }
  int32_t TabSize() const { return tabSize_; }
  // True when the last parse began with the UTF-8 byte-order mark.
  bool HasByteOrderMark() const { return byteOrderMark_; }

  // Records an error unless one is recorded already (the first error wins). With a position and
  // parsing data the location is that position's row and column, otherwise -1, -1. An id outside
  // the table is a broken precondition.
  void SetError(int32_t id, const char* position, LXmlParsingData* data, LXmlEncoding encoding);
  static const char* ErrorText(int32_t id);

  const LXmlDocument* ToDocument() const override { return this; }
  LXmlDocument* ToDocument() override { return this; }
  LXmlNode* Clone() const override;
  bool Accept(LXmlVisitor* visitor) const override;
  void PrintTo(std::string& out, int32_t depth) const override;

 private:
  bool error_ = false;
  int32_t errorId_ = 0;
  std::string errorDesc_;
  int32_t tabSize_ = 4;
  LXmlCursor errorLocation_{0, 0};
  bool byteOrderMark_ = false;
};

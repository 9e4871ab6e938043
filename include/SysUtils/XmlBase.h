// LXmlBase: the root of every object of an XML tree (nodes and attributes). It keeps where the
// object began in the parsed text and a pointer that belongs to the caller, and declares the
// printing and parsing entry points every kind implements.
//
// The parser reads narrow bytes as they are and never converts code pages: text is UTF-8 when the
// document says so (declaration or UTF-8 byte-order mark) and is otherwise taken byte by byte, so
// GB18030 documents keep GB18030 values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class LMemoryStream;
class LXmlParsingData;  // the parser's cursor, private to the library

// How the parser takes multi-byte text. Undecided is handled like legacy until a declaration or a
// byte-order mark decides.
enum LXmlEncoding : int32_t {
  kXmlEncodingUnknown = 0,
  kXmlEncodingUtf8 = 1,
  kXmlEncodingLegacy = 2,
};

// Row and column in the parsed text, both counted from 0; -1, -1 when not parsed.
struct LXmlCursor {
  int32_t row = -1;
  int32_t col = -1;
  void Clear() { row = col = -1; }
};

// Error ids of a document; LXmlDocument::ErrorText gives their texts.
enum LXmlError : int32_t {
  kXmlNoError = 0,
  kXmlError = 1,
  kXmlErrorOpeningFile = 2,
  kXmlErrorOutOfMemory = 3,
  kXmlErrorParsingElement = 4,
  kXmlErrorFailedToReadElementName = 5,
  kXmlErrorReadingElementValue = 6,
  kXmlErrorReadingAttributes = 7,
  kXmlErrorParsingEmpty = 8,
  kXmlErrorReadingEndTag = 9,
  kXmlErrorParsingUnknown = 10,
  kXmlErrorParsingComment = 11,
  kXmlErrorParsingDeclaration = 12,
  kXmlErrorDocumentEmpty = 13,
  kXmlErrorEmbeddedNull = 14,
  kXmlErrorParsingCdata = 15,
  kXmlErrorDocumentTopOnly = 16,
  kXmlErrorCount = 17,
};

class LXmlBase {
 public:
  virtual ~LXmlBase() = default;
  LXmlBase(const LXmlBase&) = delete;
  LXmlBase& operator=(const LXmlBase&) = delete;

  // Writes the printed form at the stream's position, growing the stream as needed.
  virtual void Print(LMemoryStream& stream, int32_t depth) const;
  // Writes the printed form to an open C file; a null file is a broken precondition.
  virtual void Print(FILE* file, int32_t depth) const;
  // Parses the construct that starts at p (a NUL-terminated text). Returns the position after it,
  // or null on failure (the error goes to the document). data may be null.
  virtual const char* Parse(const char* p, LXmlParsingData* data, LXmlEncoding encoding) = 0;

  // Appends the text with "&", "<", ">", the quotes and control bytes escaped; a "&#x" reference
  // already in the text is copied as it stands.
  static void EncodeString(const std::string& text, std::string& out);

  const LXmlCursor& Location() const { return location_; }
  void* GetUserData() const { return userData_; }
  void SetUserData(void* data);

  // True for the library's shared empty objects, which lookups return when they find nothing.
  // Every change to them is ignored.
  bool IsSharedEmpty() const { return sharedEmpty_; }

  // Elements nest at most this deep in a parsed text; a deeper element is a parse error.
  static constexpr int32_t kMaxDepth = 256;

  // The printed form appended to out (what both Print forms write).
  virtual void PrintTo(std::string& out, int32_t depth) const = 0;

 protected:
  LXmlBase() = default;
  // Marks where the object began: the cursor of data at p (nothing without data).
  void StampLocation(const char* p, LXmlParsingData* data, LXmlEncoding encoding);
  void SetLocation(const LXmlCursor& location) { location_ = location; }
  void MarkSharedEmpty() { sharedEmpty_ = true; }
  static void AppendIndent(std::string& out, int32_t depth);

 private:
  LXmlCursor location_;
  void* userData_ = nullptr;
  bool sharedEmpty_ = false;
};

// dicom::DataSet: one DICOM object in memory, read from a DICOM file or a bare data set, or built
// from nothing. Records stay in ascending tag order and keep unchanged values as offsets into
// the bytes the set was read from; every lookup hands out the set's one shared element proxy,
// re-pointed at each call, so a caller holds one element of a set at a time. Lookups never fail:
// an absent element is a proxy whose IsEmpty() is true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DicomSet/DicomElement.h"
#include "DicomSet/ElementNotifyEvent.h"
#include "DicomSet/FileMetaInfo.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Vector.h"

class LStream;
class LMemoryStream;

namespace dicom {

class Buffer;
class Element;
class ElementStore;

class DataSet : public ElementNotifyEvent {
 public:
  // An empty set: no source, nothing modified.
  DataSet();
  // Reads the bytes of s. A memory stream is used in place (lent: the caller keeps it alive and
  // unchanged while the set lives); any other stream is copied from its position to its end.
  explicit DataSet(LStream* s);
  // Reads the file. Throws "File name is empty." for a blank path; a missing file reads as an
  // empty stream and fails with "DicomSet:Couldn't find beginning of stream.".
  explicit DataSet(const WideString& path);
  // The elements of the file at path that come before the outermost element with the tag (or one
  // above it), read from no more of the file than it takes to reach that element: a set to read
  // from, never to change or save, since what follows the tag is not in it. Throws as
  // DataSet(path) does; a file without such an element is read whole.
  // The elements from the tag on are checked by their headers alone: one that runs past the end of
  // the file (a cut file) is the set's error, as for a whole read.
  static std::unique_ptr<DataSet> ReadBefore(const WideString& path, uint32_t tag);
  // The same of the file the stream reads (from its start; its position is left anywhere).
  static std::unique_ptr<DataSet> ReadBefore(LStream& file, uint32_t tag);
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  LDicomElement* FindElement(uint32_t tag);
  LDicomElement* GetElement(uint32_t tag);
  LDicomElement* AddElement(uint32_t tag);
  void RemoveElement(uint32_t tag);
  LDicomElement* GetElementAt(uint32_t index);
  uint32_t GetCount();
  LDicomElement* FindElementDeep(uint32_t tag);
  bool IsModified() const { return modified_; }
  // The text of the last read failure; empty when the bytes were read whole.
  WideString GetErrorText() const { return errorText_; }
  // The syntax of (0002,0010), owned by the set until the next call; throws "Syntax not
  // recognised." when it is absent or unknown.
  LTransferSyntax* GetTransferSyntax();
  void LoadCharacterSets();
  // One level-0 log record per element (tag "DataSet"), children indented below their parent.
  void Dump();

  // File meta information, refreshed from the elements on every call; owned by the set.
  FileMetaInfo* GetMetaInfo();
  // The body without group 0002 in the syntax of (0002,0010); owned by the set, valid until the
  // next change.
  LStream* GetDataStream();
  // Length of the file form: the loaded size while nothing changed.
  uint32_t GetFileLength();
  // Makes s exactly the DICOM file (header, then the body re-encoded from the records); the
  // position of s is kept.
  void SaveToStream(LStream* s);
  // Writes the file through a temporary file renamed over path.
  void SaveToFile(const WideString& path);

  // Re-encodes the Pixel Data as JPEG (isJpeg2000 0: lossless at quality 100 or more, else
  // baseline or extended lossy JPEG) or JPEG 2000. True when the data now is of the requested kind
  // or nothing had to be done (an ECG, data already lossy in the requested family, lossless data
  // asked for at quality 100). On failure the set is unchanged.
  bool Compress(uint8_t quality, uint8_t isJpeg2000);
  // The count bytes at bytes, bytes of the source the set was read from, were copied out and will
  // not be read again soon: a source mapped from a file (LMappedFileStream) gives back the memory
  // they take, and reads them from the file again should they be needed. Other sources keep them.
  void ReleaseSourceBytes(const uint8_t* bytes, uint64_t count);
  // Turns encapsulated Pixel Data into native little-endian data under Explicit VR Little Endian.
  // True when the data is native (or already was); on failure the set is unchanged.
  bool Decompress();
  // Switches to one of the three uncompressed syntaxes (others are ignored), decompressing first
  // and re-encoding numbers and pixel words when the byte order changes.
  void ChangeTransferSyntax(const AnsiString& uid);

  void OnElementChanged(LDicomElement* element) override;
  void OnOffsetsNeeded(LDicomElement* element) override;

 protected:
  // Common construction, the reading steps, and the release of what the pixel codecs made.
  void Init();
  void Parse();
  // The body from the buffer's position with the syntax: whole, or up to stopTag_.
  void DecodeBody(Buffer& window, const AnsiString& syntaxUid);
  // Preamble, prefix and meta group of s (the set's source); true when a meta header was read.
  bool ReadFileHeader(LStream* s);
  void ReleaseFragments();
  void ReleasePixelStream();

  std::unique_ptr<ElementStore> store_;
  // Native pixel data made by decompression or a change of byte order.
  std::unique_ptr<LMemoryStream> decodedPixelStream_;
  // Encoded pixel fragments, one stream per frame; each stream owns its block.
  LVector<LStream*> fragmentStreams_;
  // The bytes the set was read from (a memory stream), or null.
  LStream* source_ = nullptr;
  std::unique_ptr<FileMetaInfo> metaInfo_;
  std::unique_ptr<LStream> encodedBody_;
  std::unique_ptr<LStream> bodyView_;
  bool offsetsReady_ = false;
  bool ownsSource_ = false;
  int32_t byteOrder_ = kLittleEndian;
  bool modified_ = false;
  WideString errorText_;
  // Read up to this tag only (0: whole), and whether the body reached it.
  uint32_t stopTag_ = 0;
  bool stoppedAtTag_ = false;
  uint64_t stopOffset_ = 0;  // in the source, where the element with the tag begins
  std::unique_ptr<TS> transferSyntax_;

 private:
  // Owns and reads the first bytes of a file, up to stopTag.
  DataSet(std::unique_ptr<LMemoryStream> source, uint32_t stopTag);
  // After a read up to the stop tag: the rest of the file, judged by its element headers.
  void CheckTheRest(LStream& file);
  // Decodes one element at the source's position with the syntax; the position moves past it.
  void DecodeOneAt(const AnsiString& syntaxUid);
  // Reads the group 0002 elements that follow at the source's position; true.
  bool ReadRestOfMetaGroup(const AnsiString& tsMeta);
  // The records of a body read as Explicit VR Little Endian from the start of the source.
  void ReadAsExplicit();
  // Replaces the deflated body after the source's position by its inflated bytes.
  void InflateBody();
  // True when the meta information names the deflated syntax: such bodies are never served
  // from the loaded bytes, which hold the inflated form.
  bool BodyIsDeflated();
  // The body encoded from the records, deflated when the syntax says so, appended to out; with a
  // header, that first (in the same writes).
  void EncodeBody(LStream* out, const AnsiString& syntaxUid, LMemoryStream* header = nullptr);
  uint8_t* SourceMemory();
  // A directory's record offsets (the root's first and last record, each record's next and
  // lower-level record) re-pointed at where the records land when the body is written from
  // bodyStart: the records' items may not keep the layout they were read with.
  void KeepDirectoryOffsets(uint32_t bodyStart, const AnsiString& syntaxUid);
  // Reverses the bytes of every sample unit of the Pixel Data, in a copy the set owns.
  void SwapPixelUnits();
};

// The threads DataSet::Compress encodes the frames of one image on, each frame a code-stream of its
// own: by default one per processor the process may use, at most kMaxCompressThreads. Each holds a
// frame and its encoder in memory (about 13 MB for a frame of 1024 x 1024 words): four keep a host
// that compresses a 200 MB object within one and a half times its size. Any count gives the same
// bytes.
constexpr size_t kMaxCompressThreads = 4;
size_t CompressThreads();
// Sets the count (at least one); 0 sets the default back.
void SetCompressThreads(size_t threads);

}  // namespace dicom

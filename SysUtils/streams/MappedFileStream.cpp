/*
 * Gives read access to a whole file through a memory mapping, with LQuoteStream supplying the
 * stream operations over the mapped bytes. Map runs before the base is built, and the destructor
 * undoes the mapping. LReleasingWriter copies from such a mapping to another stream and hands the
 * pages back as it goes.
 */
#include "SysUtils/MappedFileStream.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/MappedFile.h"

LMappedFileStream::LMappedFileStream(const WideString& path) : LMappedFileStream(Map(path)) {}

// The base is told not to own the memory: mapped bytes must be unmapped, which the destructor
// does, and never deleted.
LMappedFileStream::LMappedFileStream(Mapping mapping)
    : LQuoteStream(mapping.view, mapping.length, false), mapping_(mapping) {}

LMappedFileStream::~LMappedFileStream() {
  platform::MappedView view{mapping_.view, mapping_.length};
  platform::UnmapFile(view);
}

LMappedFileStream::Mapping LMappedFileStream::Map(const WideString& path) {
  platform::MappedView view;
  const int error = platform::MapFileForReading(ToOsPath(path), view);
  if (error != 0) throw std::runtime_error(GetLastErrorText(error) + AnsiString(path));
  return Mapping{view.view, view.length};
}

void LMappedFileStream::Release(const uint8_t* from, uint64_t count) {
  const uint8_t* start = mapping_.view;
  // std::less orders even pointers from unrelated blocks, where a plain < has no specified result.
  // A range that starts outside the mapping is ignored.
  const std::less<const uint8_t*> before;
  if (!start || before(from, start) || !before(from, start + mapping_.length)) return;
  platform::ReleaseMappedPages(platform::MappedView{mapping_.view, mapping_.length}, static_cast<uint64_t>(from - start),
                               count);
}

uint32_t LReleasingWriter::Write(const void* buffer, uint32_t count) {
  // Each piece's pages are touched by its write and given back right after it.
  constexpr uint32_t kPiece = 4u << 20;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  // 10 MiB go out as pieces of 4, 4 and 2 MiB; a short write ends the loop.
  while (done < count) {
    const uint32_t piece = std::min(count - done, kPiece);
    const uint32_t put = out_.Write(in + done, piece);
    source_.Release(in + done, std::min(put, piece));
    done += std::min(put, piece);
    if (put < piece) break;
  }
  return done;
}

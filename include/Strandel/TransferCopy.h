// The copy of a received object that the intake leaves in the transfer folder for the storage
// forwarder. The forwarder sends every ".dcm" file it finds there, so the copy is written under a
// temporary name and appears under its own name only once it is complete.
#pragma once

#include "SysUtils/Strings.h"

class LStream;

// Writes the stream's whole content (from its start) as path unless a file is there already;
// true when written. Failures are logged, not thrown.
bool SaveTransferCopy(LStream& stream, const WideString& path);

// The forwarder's copy of an object whose compression is still to come is written by the
// compression, after the device had its answer. So that a run ending before that does not lose
// the copy, a mark "<copy path>.pending" naming the stored object is written before the answer
// (the forwarder passes it by: it does not end in ".dcm"). The compression clears it once the copy
// is there; the next run writes the copies of the marks it finds from their stored objects.
// MarkTransferCopyPending: the mark's path, empty when none is needed (a copy is there already) or
// it could not be written (logged).
WideString MarkTransferCopyPending(const WideString& copyPath, const WideString& objectPath);
void ClearTransferCopyPending(const WideString& copyPath);
// For every mark in the folder: the copy written from the object it names, unless the copy is
// there already; then the mark goes (also when its object is gone, which is logged). The number of
// copies written.
int32_t RecoverTransferCopies(const WideString& transferFolder);

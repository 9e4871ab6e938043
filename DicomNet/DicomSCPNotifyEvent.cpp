/*
 * Handles a received object by discarding it: the stream is deleted and false returned, which the
 * status variant reports as kStoreOutOfResources.
 */
#include "DicomNet/DicomSCPNotifyEvent.h"

#include "SysUtils/Stream.h"

// The stream is owned here; callers must not touch it afterwards.
bool LDicomSCPNotifyEvent::OnDicomStorageEndSCP(AnsiString, LStream* stream, LSocketParams*, const AnsiString&) {
  delete stream;
  return false;
}

uint16_t LDicomSCPNotifyEvent::OnDicomStorageEndStatusSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer,
                                                          const AnsiString& callingAETitle) {
  return OnDicomStorageEndSCP(sopInstanceUID, stream, peer, callingAETitle) ? kStoreSuccess : kStoreOutOfResources;
}

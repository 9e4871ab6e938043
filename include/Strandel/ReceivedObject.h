// LReceivedObject: one accepted object as the intake hands it to the list's window (message 3510)
// and as its journal line keeps it. The message grows in three steps on the road of an object: the
// intake's request to the analysis (the folders it writes into), the analysis's reading of the
// object, and the intake's announcement once the object is stored. ToJSON and FromJSON are the
// only code that names the message's members: journals written by earlier runs are read by the
// same names, and a line is written in the same member order as they always were.
#pragma once

#include <cstdint>
#include <optional>

#include "Strandel/AccountUids.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

struct LReceivedObject {
  // The steps of the message, each a group of members written together, in this order.
  enum Part : uint32_t {
    kRequest = 1,       // tempdir, transferdir (only while forwarding is on)
    kCloudFlag = 2,     // CloudFlag: read before the analysis may refuse the object
    kAnalysis = 4,      // fileSize .. StudyDatetime, Account (only when an account took it)
    kAnnouncement = 8,  // command, file, UploadMode (only when set)
    kPreAccount = 16,   // PreAccountStudyUID .. PreAccountModality (only for an object received while no account was known)
    kAll = 31,
  };

  WideString tempdir;      // the shared folder: where the analysis writes the slices it makes
  WideString transferdir;  // the forwarder's folder; empty while forwarding is off
  WideString CloudFlag;
  uint32_t fileSize = 0;   // of the object as it arrived
  WideString StudyUID, SeriesUID, SopUID, Modality, Manufacturer, BodyPart, PositionerType;
  bool isAXIAL = false;
  WideString PatientName, PatientSex, PatientID, AccessionNumber, PatientAge, BirthDate, StudyDatetime;
  // The folder key of the account that took the object: the one whose UIDs the analysis gave it
  // (StudyAccount.h), read once with them. Empty while no account was known (see PreAccount), and
  // in lines written before lines named it (the account's whose folder holds the journal).
  WideString Account;
  WideString file;                  // the stored object
  std::optional<int32_t> UploadMode;  // none for an object of a third party's folder
  // The UIDs before the account's step of an object received while no account was known: its study
  // waits until the account that takes it gives it the account's own (AccountUids.h).
  std::optional<PreAccountUids> PreAccount;
  // In the message alone, never in a journal line: the study received while no account was known
  // whose settle hands the object on under its account's UIDs. The object arrived then, not now.
  WideString SettledFrom;

  // Sets the members of the parts into message: a member it holds already keeps its place, the
  // others follow what it holds, so an empty message gets them in the order above.
  void ToJSON(LJSON& message, uint32_t parts = kAll) const;
  // Whatever the message holds of the members; a missing one is empty, 0 or false.
  static LReceivedObject FromJSON(const LJSON& message);
  // Takes the kPreAccount members out of the message: the object has its account's UIDs.
  static void DropPreAccount(LJSON& message);
  // Marks the message as handed on by the settle of the study (SettledFrom).
  static void MarkSettled(LJSON& message, const WideString& study);
};

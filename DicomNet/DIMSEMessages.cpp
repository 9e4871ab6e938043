// The field tables of the DIMSE message classes: per class its command, the texts of its dump and
// its elements (tag, member, dump line) in dump order.
#include "DicomNet/DIMSEMessages.h"

#include <initializer_list>

namespace {

using Style = LDIMSELayout::LineStyle;
using Use = LDIMSEField::Use;

// Builds a row for a 16-bit element. M is deduced as the class that declares the member, which may
// be a base of the message class. The cast stores the pointer as a member of LDIMSEBase so that
// rows of different classes fit one table type. It does not make the member exist in every
// message: a row may only be applied to objects that really contain M, otherwise the access is
// undefined.
template <class M>
LDIMSEField Number(uint32_t tag, uint16_t M::*member, Style style, const char* label, Use use = Use::kBoth) {
  LDIMSEField field;
  field.tag = tag;
  field.number = static_cast<uint16_t LDIMSEBase::*>(member);
  field.use = use;
  field.style = style;
  field.label = label;
  return field;
}

// The labels passed here contain their own printf conversion, such as 0x%04X. A label and its
// style belong together, so changing a row from Hex to Decimal means changing its label too.
template <class M>
LDIMSEField Hex(uint32_t tag, uint16_t M::*member, const char* label, Use use = Use::kBoth) {
  return Number(tag, member, Style::Hex, label, use);
}

// The labels passed here are plain text without a conversion, unlike those of Hex. The use is left
// at kBoth, so such a row is both encoded and decoded.
template <class M>
LDIMSEField Decimal(uint32_t tag, uint16_t M::*member, const char* label) {
  return Number(tag, member, Style::Decimal, label);
}

// A text element; without a label it has no dump line of its own (the SOP class).
template <class M>
LDIMSEField Text(uint32_t tag, AnsiString M::*member, const char* label = nullptr) {
  // Sets the text pointer rather than the number pointer; use and style keep the defaults of
  // LDIMSEField. The cast carries the same condition as in Number: the object must contain M.
  LDIMSEField field;
  field.tag = tag;
  field.text = static_cast<AnsiString LDIMSEBase::*>(member);
  field.label = label;
  return field;
}

// The elements most classes share, with their dump lines.
template <class M>
LDIMSEField AffectedSOPClassRow() { return Text(0x00000002, &M::AffectedSOPClassUID); }
// The N-GET, N-SET, N-ACTION and N-DELETE requests start with this row instead of the affected
// one. Their responses go through Response and therefore carry the affected SOP class.
template <class M>
LDIMSEField RequestedSOPClassRow() { return Text(0x00000003, &M::RequestedSOPClassUID); }
template <class M>
LDIMSEField MessageIDRow() { return Hex(0x00000110, &M::MessageID, "Message ID:0x%04X"); }
template <class M>
LDIMSEField PriorityRow() { return Hex(0x00000700, &M::Priority, "Priority:0x%04X"); }
template <class M>
LDIMSEField DataSetTypeRow() { return Hex(0x00000800, &M::DataSetType, "Data Set Type:0x%04X"); }
template <class M>
LDIMSEField AffectedInstanceRow() { return Text(0x00001000, &M::AffectedSOPInstanceUID, "Affected SOP Instance UID:"); }
// The label is a parameter because the requests word this line differently; the tag and the member
// stay the same.
template <class M>
LDIMSEField RequestedInstanceRow(const char* label) { return Text(0x00001001, &M::RequestedSOPInstanceUID, label); }
// The sub-operation counts of a C-GET or C-MOVE response, 0 (remaining) to 3 (warning).
template <class M>
LDIMSEField SubOperationRow(uint32_t which, const char* label) {
  // The position in this array is also the offset from tag 0x00001020, so the order must not
  // change. For example, which = 2 gives tag 0x00001022 and the failed count. The index is not
  // checked here.
  constexpr uint16_t M::*kCounts[] = {&M::NumberOfRemainingSubOperations, &M::NumberOfCompletedSubOperations,
                                      &M::NumberOfFailedSubOperations, &M::NumberOfWarningSubOperations};
  return Decimal(0x00001020 + which, kCounts[which], label);
}

// An N-GET request's attribute list is sent; a received one is not read.
template <class M>
LDIMSEField AttributeListRow() {
  LDIMSEField field;
  field.tag = 0x00001005;
  // A third kind of member pointer: the row refers to a list of tags, not to a number or a text.
  // The cast follows the same rule as in Number.
  field.tags = static_cast<LVector<uint32_t> LDIMSEBase::*>(&M::AttributeIdentifierList);
  field.use = Use::kEncodeOnly;
  return field;
}

// Copies the rows into the definition in the order given, starting at slot 0. The slots already
// exist, so rows are assigned and not appended, and slots after the last row keep their initial
// value. The text pointers are stored as they are, so they must outlive the definition; string
// literals do. The status tag stays null for a request.
LDIMSEDefinition Request(uint16_t command, const char* receiveHeader, const char* sendHeader, const char* classLabel,
                         std::initializer_list<LDIMSEField> fields) {
  LDIMSEDefinition definition{command, receiveHeader, sendHeader, classLabel, nullptr, {}};
  size_t at = 0;
  for (const LDIMSEField& field : fields) definition.fields.at(at++) = field;
  return definition;
}

// A response: the elements every response has, then its own. messageIDLabel: the dump label of
// the message ID it responds to.
LDIMSEDefinition Response(uint16_t command, const char* receiveHeader, const char* sendHeader, const char* statusTag,
                          const char* messageIDLabel, std::initializer_list<LDIMSEField> own) {
  using R = LDIMSEResponse;
  // The shared rows point at members of LDIMSEResponse, so a class using this table must derive
  // from it. Building them through Request places them in slots 0 to 3.
  LDIMSEDefinition definition = Request(command, receiveHeader, sendHeader, "Affected SOP Class UID:",
                                        {AffectedSOPClassRow<R>(), Hex(0x00000120, &R::MessageIDBeingRespondedTo, messageIDLabel),
                                         DataSetTypeRow<R>(), Hex(0x00000900, &R::Status, "Status:0x%04X")});
  definition.statusTag = statusTag;
  // Must equal the number of shared rows above. If a shared row is added and this stays 4, the
  // first own row overwrites it. A C-GET response has four own rows, which land in slots 4 to 7.
  size_t at = 4;
  for (const LDIMSEField& field : own) definition.fields.at(at++) = field;
  return definition;
}

// Both labels are for element 0x00000120 and differ in the dump text alone. The echo, event
// report, N-GET and N-CREATE responses use the short one.
constexpr const char* kRespondedTo = "Message ID Being Responded To:0x%04X";
constexpr const char* kShortRespondedTo = "Message ID:0x%04X";

}  // namespace

// Like the other Definition methods, this builds its table on the first call and returns the same
// object afterwards. Initialisation of a local static is thread-safe, and the reference stays
// valid until static objects are destroyed at exit. The table belongs to the class, so nothing
// specific to one message may be put in it.
const LDIMSEDefinition& LDIMSE_C_STORE_RQ::Definition() const {
  using M = LDIMSE_C_STORE_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0001, "---> RECEIVED C-STORE-RQ (", "<--- SEND C-STORE-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), PriorityRow<M>(), DataSetTypeRow<M>(), AffectedInstanceRow<M>()});
  return definition;
}

// The response code is the request code with the top bit set, 0x0001 becoming 0x8001; the other
// request and response pairs here follow the same pattern. The factory has to list both codes.
const LDIMSEDefinition& LDIMSE_C_STORE_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8001, "---> RECEIVED C-STORE-RSP (", "<--- SENT C-STORE-RSP (", "DIMSE_C_STORE_RSP", kRespondedTo,
               {AffectedInstanceRow<LDIMSE_C_STORE_RSP>()});
  return definition;
}

// Has no instance row, in contrast to C-STORE: the table ends with the data set type.
const LDIMSEDefinition& LDIMSE_C_GET_RQ::Definition() const {
  using M = LDIMSE_C_GET_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0010, "---> RECEIVED C-GET-RQ (", "<--- SENT C-GET-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), PriorityRow<M>(), DataSetTypeRow<M>()});
  return definition;
}

// Rows 0 to 3 give tags 0x00001020 to 0x00001023. The C-MOVE response has the same elements under
// longer labels, so a new count belongs in both tables.
const LDIMSEDefinition& LDIMSE_C_GET_RSP::Definition() const {
  using M = LDIMSE_C_GET_RSP;
  static const LDIMSEDefinition definition =
      Response(0x8010, "---> RECEIVED C-GET-RSP (", "<--- SENT C-GET-RSP (", "DIMSE_C_GET_RSP", kRespondedTo,
               {SubOperationRow<M>(0, "NumberOfRemaining:"), SubOperationRow<M>(1, "NumberOfCompleted:"),
                SubOperationRow<M>(2, "NumberOfFailed:"), SubOperationRow<M>(3, "NumberOfWarning:")});
  return definition;
}

// The rows follow the dump and not the tag order: the command field 0x00000100 comes after the
// message ID 0x00000110. Sorting the rows by tag would change the order of the log lines.
const LDIMSEDefinition& LDIMSE_C_FIND_RQ::Definition() const {
  using M = LDIMSE_C_FIND_RQ;
  // The command field is read for the log; the encoder writes the class's own.
  static const LDIMSEDefinition definition =
      Request(0x0020, "---> RECEIVED C-FIND-RQ (", "<--- SENT C-FIND-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), Hex(0x00000100, &M::CommandField, "Command Field:0x%04X", Use::kDecodeOnly),
               PriorityRow<M>(), DataSetTypeRow<M>()});
  return definition;
}

// With no own rows, the table consists of the four shared ones: SOP class, message ID responded
// to, data set type and status.
const LDIMSEDefinition& LDIMSE_C_FIND_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8020, "---> RECEIVED C-FIND-RSP (", "<--- SENT C-FIND-RSP (", "DIMSE_C_FIND_RSP", kRespondedTo, {});
  return definition;
}

// The same rows as C-GET, followed by the destination, a text element that the other requests do
// not have.
const LDIMSEDefinition& LDIMSE_C_MOVE_RQ::Definition() const {
  using M = LDIMSE_C_MOVE_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0021, "---> RECEIVED C-MOVE-RQ (", "<--- SENT C-MOVE-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), PriorityRow<M>(), DataSetTypeRow<M>(),
               Text(0x00000600, &M::MoveDestination, "Move Destination:")});
  return definition;
}

const LDIMSEDefinition& LDIMSE_C_MOVE_RSP::Definition() const {
  using M = LDIMSE_C_MOVE_RSP;
  static const LDIMSEDefinition definition =
      Response(0x8021, "---> RECEIVED C-MOVE-RSP (", "<--- SENT C-MOVE-RSP (", "DIMSE_C_MOVE_RSP", kRespondedTo,
               {SubOperationRow<M>(0, "NumberOfRemaining SubOperations:"), SubOperationRow<M>(1, "NumberOfCompleted SubOperations:"),
                SubOperationRow<M>(2, "NumberOfFailed SubOperations:"), SubOperationRow<M>(3, "NumberOfWarning SubOperations:")});
  return definition;
}

// No priority row, so a Priority value in the object is neither sent nor read through this table.
const LDIMSEDefinition& LDIMSE_C_ECHO_RQ::Definition() const {
  using M = LDIMSE_C_ECHO_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0030, "---> RECEIVED C-ECHO-RQ (", "<--- SENT C-ECHO-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>()});
  return definition;
}

const LDIMSEDefinition& LDIMSE_C_ECHO_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8030, "---> RECEIVED C-ECHO-RSP (", "<--- SENT C-ECHO-RSP (", "DIMSE_C_ECHO_RSP", kShortRespondedTo, {});
  return definition;
}

// The event type is a decimal row, also repeated in the response under the same tag 0x00001002.
const LDIMSEDefinition& LDIMSE_N_EVENT_REPORT_RQ::Definition() const {
  using M = LDIMSE_N_EVENT_REPORT_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0100, "---> RECEIVED N-EVENT-REPORT-RQ (", "<--- SENT N-EVENT-REPORT-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>(), AffectedInstanceRow<M>(),
               Decimal(0x00001002, &M::EventTypeID, "Event Type ID:")});
  return definition;
}

const LDIMSEDefinition& LDIMSE_N_EVENT_REPORT_RSP::Definition() const {
  using M = LDIMSE_N_EVENT_REPORT_RSP;
  static const LDIMSEDefinition definition =
      Response(0x8100, "---> RECEIVED N-EVENT-REPORT-RSP (", "<--- SENT N-EVENT-REPORT-RSP (", "DIMSE_N_EVENT_REPORT_RSP",
               kShortRespondedTo, {AffectedInstanceRow<M>(), Decimal(0x00001002, &M::EventTypeID, "Event Type ID:")});
  return definition;
}

// The members are the requested class and instance, although both labels say Affected. The labels
// decide what the log shows; the tags 0x00000003 and 0x00001001 decide what is on the wire.
const LDIMSEDefinition& LDIMSE_N_GET_RQ::Definition() const {
  using M = LDIMSE_N_GET_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0110, "---> RECEIVED N-GET-RQ (", "<--- SENT N-GET-RQ (", "Affected SOP Class UID:",
              {RequestedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>(),
               RequestedInstanceRow<M>("Affected SOP Instance UID:"), AttributeListRow<M>()});
  return definition;
}

// Carries the affected instance, whereas the request names the requested one, so the two sides use
// different tags: 0x00001000 here and 0x00001001 there.
const LDIMSEDefinition& LDIMSE_N_GET_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8110, "---> RECEIVED N-GET-RSP (", "<--- SENT N-GET-RSP (", "DIMSE_N_GET_RSP", kShortRespondedTo,
               {AffectedInstanceRow<LDIMSE_N_GET_RSP>()});
  return definition;
}

const LDIMSEDefinition& LDIMSE_N_SET_RQ::Definition() const {
  using M = LDIMSE_N_SET_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0120, "---> RECEIVED N-SET-RQ (", "<--- SEND N-SET-RQ (", "Requeseted SOP Class UID:",
              {RequestedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>(), RequestedInstanceRow<M>("Requeseted SOP Instance UID:")});
  return definition;
}

const LDIMSEDefinition& LDIMSE_N_SET_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8120, "---> RECEIVED N-SET-RSP (", "<--- SENT N-SET-RSP (", "DIMSE_N_SET_RSP", kRespondedTo,
               {AffectedInstanceRow<LDIMSE_N_SET_RSP>()});
  return definition;
}

// The action type uses tag 0x00001008 in the request and the response; the two labels differ
// slightly, so a log search for one does not find the other.
const LDIMSEDefinition& LDIMSE_N_ACTION_RQ::Definition() const {
  using M = LDIMSE_N_ACTION_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0130, "---> RECEIVED N-ACTION-RQ (", "<--- SENT N-ACTION-RQ (", "Requested SOP Class UID:",
              {RequestedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>(), RequestedInstanceRow<M>("Requested SOP Instance UID:"),
               Decimal(0x00001008, &M::ActionTypeID, "Action Type:")});
  return definition;
}

const LDIMSEDefinition& LDIMSE_N_ACTION_RSP::Definition() const {
  using M = LDIMSE_N_ACTION_RSP;
  static const LDIMSEDefinition definition =
      Response(0x8130, "---> RECEIVED N-ACTION-RSP (", "<--- SENT N-ACTION-RSP (", "DIMSE_N_ACTION_RSP", kRespondedTo,
               {AffectedInstanceRow<M>(), Decimal(0x00001008, &M::ActionTypeID, "ActionType:")});
  return definition;
}

// Uses the affected class and instance rows, unlike the N-SET and N-DELETE requests, which use the
// requested ones.
const LDIMSEDefinition& LDIMSE_N_CREATE_RQ::Definition() const {
  using M = LDIMSE_N_CREATE_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0140, "---> RECEIVED N-CREATE-RQ (", "<--- SENT N-CREATE-RQ (", "Affected SOP Class UID:",
              {AffectedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>(), AffectedInstanceRow<M>()});
  return definition;
}

const LDIMSEDefinition& LDIMSE_N_CREATE_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8140, "---> RECEIVED N-CREATE-RSP (", "<--- SENT N-CREATE-RSP (", "DIMSE_N_CREATE_RSP", kShortRespondedTo,
               {AffectedInstanceRow<LDIMSE_N_CREATE_RSP>()});
  return definition;
}

// The same elements as an N-SET request; the command code and the texts tell them apart.
const LDIMSEDefinition& LDIMSE_N_DELETE_RQ::Definition() const {
  using M = LDIMSE_N_DELETE_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0150, "---> RECEIVED N-DELETE-RQ (", "<--- SEND N-DELETE-RQ (", "Requested SOP Class UID:",
              {RequestedSOPClassRow<M>(), MessageIDRow<M>(), DataSetTypeRow<M>(), RequestedInstanceRow<M>("Requested SOP Instance UID:")});
  return definition;
}

const LDIMSEDefinition& LDIMSE_N_DELETE_RSP::Definition() const {
  static const LDIMSEDefinition definition =
      Response(0x8150, "---> RECEIVED N-DELETE-RSP(", "<--- SENT N-DELETE-RSP (", "DIMSE_N_DELETE_RSP", kRespondedTo,
               {AffectedInstanceRow<LDIMSE_N_DELETE_RSP>()});
  return definition;
}

// Built with Request although it refers to an earlier message through 0x00000120: Response would
// add a SOP class row and a status row, and a cancel has neither. It has no message ID row of its
// own.
const LDIMSEDefinition& LDIMSE_C_CANCEL_RQ::Definition() const {
  using M = LDIMSE_C_CANCEL_RQ;
  static const LDIMSEDefinition definition =
      Request(0x0FFF, "---> RECEIVED C-CANCEL-RQ (", "<--- SENT C-CANCEL-RQ (", "",
              {Hex(0x00000120, &M::MessageIDBeingRespondedTo, kRespondedTo), DataSetTypeRow<M>()});
  return definition;
}

// The DICOM UID constants the modules compare against: transfer syntaxes, SOP classes, meta SOP
// classes, the application context, and five SOP classes of another vendor's private root. The
// names are the registry's keywords. Compile-time constants: usable from any static initialiser.
#pragma once

#include <cstddef>

namespace dicom::uid {

// These are pointers to NUL-terminated text, so == between one of them and a text buffer compares
// addresses and not characters; compare with strcmp or through a string type. The comparison must
// also cover the whole text, because several of these UIDs are the beginning of others. This one
// is the SOP class of C-ECHO, which checks that a peer answers.
inline constexpr const char* Verification = "1.2.840.10008.1.1";
// The default transfer syntax of DICOM network exchange. Its text is also the beginning of the
// syntaxes that follow, so a starts-with test would take "1.2.840.10008.1.2.1" for implicit VR.
// Listing a syntax here does not make dicom::TS accept it: this table holds 16 transfer syntaxes,
// the Papyrus one near the end included, and the TS constructor takes 14.
inline constexpr const char* ImplicitVRLittleEndian = "1.2.840.10008.1.2";
inline constexpr const char* ExplicitVRLittleEndian = "1.2.840.10008.1.2.1";
// Explicit VR little endian whose data set is compressed as one deflate stream, so nothing after
// the file meta information can be parsed before inflating; LDicomReadSettings::MaxInflatedSize is
// the limit that applies to the inflated body.
inline constexpr const char* DeflatedExplicitVRLittleEndian = "1.2.840.10008.1.2.1.99";
// Tags, lengths and multi-byte values are stored high byte first: tag (0008,0005) is the bytes 00
// 08 00 05 here and 08 00 05 00 in the little endian syntaxes. In a file, the meta information
// before the data set stays little endian even so.
inline constexpr const char* ExplicitVRBigEndian = "1.2.840.10008.1.2.2";
// From here to RLELossless the pixel data is encapsulated, that is, stored as a sequence of
// compressed fragments and not as one plain block. The rest of the data set is laid out as
// explicit VR little endian.
inline constexpr const char* JPEGBaseline8Bit = "1.2.840.10008.1.2.4.50";
inline constexpr const char* JPEGExtended12Bit = "1.2.840.10008.1.2.4.51";
inline constexpr const char* JPEGFullProgressionNonHierarchical1113 = "1.2.840.10008.1.2.4.56";
inline constexpr const char* JPEGLossless = "1.2.840.10008.1.2.4.57";
inline constexpr const char* JPEGLosslessSV1 = "1.2.840.10008.1.2.4.70";
inline constexpr const char* JPEGLSLossless = "1.2.840.10008.1.2.4.80";
inline constexpr const char* JPEGLSNearLossless = "1.2.840.10008.1.2.4.81";
inline constexpr const char* JPEG2000Lossless = "1.2.840.10008.1.2.4.90";
// Unlike JPEG2000Lossless, this UID permits both irreversible and reversible compression, so the
// UID alone does not tell whether the pixel values were altered.
inline constexpr const char* JPEG2000 = "1.2.840.10008.1.2.4.91";
inline constexpr const char* MPEG2MPML = "1.2.840.10008.1.2.4.100";
inline constexpr const char* RLELossless = "1.2.840.10008.1.2.5";
inline constexpr const char* MediaStorageDirectoryStorage = "1.2.840.10008.1.3.10";
inline constexpr const char* BasicStudyContentNotification = "1.2.840.10008.1.9";
// A SOP class followed by its well-known SOP instance: a commitment request names this class and,
// as the object acted upon, the fixed instance with ".1" appended. The two are not interchangeable
// in a message. The pull model pair below is built the same way.
inline constexpr const char* StorageCommitmentPushModel = "1.2.840.10008.1.20.1";
inline constexpr const char* StorageCommitmentPushModelInstance = "1.2.840.10008.1.20.1.1";
inline constexpr const char* StorageCommitmentPullModel = "1.2.840.10008.1.20.2";
inline constexpr const char* StorageCommitmentPullModelInstance = "1.2.840.10008.1.20.2.1";
// Neither a SOP class nor a transfer syntax: this is the application context name carried by the
// association request and by its acceptance.
inline constexpr const char* DICOMApplicationContext = "1.2.840.10008.3.1.1.1";
inline constexpr const char* DetachedPatientManagement = "1.2.840.10008.3.1.2.1.1";
// A meta SOP class stands for a fixed group of SOP classes, so that one presentation context
// negotiates them together; the messages that follow still name the individual class they act on.
inline constexpr const char* DetachedPatientManagementMeta = "1.2.840.10008.3.1.2.1.4";
inline constexpr const char* DetachedVisitManagement = "1.2.840.10008.3.1.2.2.1";
inline constexpr const char* DetachedStudyManagement = "1.2.840.10008.3.1.2.3.1";
inline constexpr const char* StudyComponentManagement = "1.2.840.10008.3.1.2.3.2";
inline constexpr const char* ModalityPerformedProcedureStep = "1.2.840.10008.3.1.2.3.3";
inline constexpr const char* ModalityPerformedProcedureStepRetrieve = "1.2.840.10008.3.1.2.3.4";
inline constexpr const char* ModalityPerformedProcedureStepNotification = "1.2.840.10008.3.1.2.3.5";
inline constexpr const char* DetachedResultsManagement = "1.2.840.10008.3.1.2.5.1";
inline constexpr const char* DetachedResultsManagementMeta = "1.2.840.10008.3.1.2.5.4";
inline constexpr const char* DetachedStudyManagementMeta = "1.2.840.10008.3.1.2.5.5";
inline constexpr const char* DetachedInterpretationManagement = "1.2.840.10008.3.1.2.6.1";
// Print objects form a hierarchy: a film session contains film boxes, and a film box contains
// image boxes. Creating a film box makes the printer side create its image boxes, which the client
// then fills, so the session has to exist first.
inline constexpr const char* BasicFilmSession = "1.2.840.10008.5.1.1.1";
inline constexpr const char* BasicFilmBox = "1.2.840.10008.5.1.1.2";
inline constexpr const char* BasicGrayscaleImageBox = "1.2.840.10008.5.1.1.4";
inline constexpr const char* BasicColorImageBox = "1.2.840.10008.5.1.1.4.1";
inline constexpr const char* ReferencedImageBox = "1.2.840.10008.5.1.1.4.2";
inline constexpr const char* BasicGrayscalePrintManagementMeta = "1.2.840.10008.5.1.1.9";
inline constexpr const char* ReferencedGrayscalePrintManagementMeta = "1.2.840.10008.5.1.1.9.1";
inline constexpr const char* PrintJob = "1.2.840.10008.5.1.1.14";
inline constexpr const char* BasicAnnotationBox = "1.2.840.10008.5.1.1.15";
inline constexpr const char* Printer = "1.2.840.10008.5.1.1.16";
inline constexpr const char* PrinterConfigurationRetrieval = "1.2.840.10008.5.1.1.16.376";
// The well-known instance of the Printer class, numbered 17 beside the class's 16, where the
// storage commitment instances append ".1" to their class instead. The configuration retrieval
// pair repeats the 16 and 17 pattern with ".376" at the end.
inline constexpr const char* PrinterInstance = "1.2.840.10008.5.1.1.17";
inline constexpr const char* PrinterConfigurationRetrievalInstance = "1.2.840.10008.5.1.1.17.376";
inline constexpr const char* BasicColorPrintManagementMeta = "1.2.840.10008.5.1.1.18";
inline constexpr const char* ReferencedColorPrintManagementMeta = "1.2.840.10008.5.1.1.18.1";
inline constexpr const char* VOILUTBox = "1.2.840.10008.5.1.1.22";
inline constexpr const char* PresentationLUT = "1.2.840.10008.5.1.1.23";
inline constexpr const char* ImageOverlayBox = "1.2.840.10008.5.1.1.24";
inline constexpr const char* BasicPrintImageOverlayBox = "1.2.840.10008.5.1.1.24.1";
// The well-known queue instance on which the PrintQueueManagement class operates, and not itself a
// SOP class like the entries around it.
inline constexpr const char* PrintQueue = "1.2.840.10008.5.1.1.25";
inline constexpr const char* PrintQueueManagement = "1.2.840.10008.5.1.1.26";
inline constexpr const char* StoredPrintStorage = "1.2.840.10008.5.1.1.27";
inline constexpr const char* HardcopyGrayscaleImageStorage = "1.2.840.10008.5.1.1.29";
inline constexpr const char* HardcopyColorImageStorage = "1.2.840.10008.5.1.1.30";
inline constexpr const char* PullPrintRequest = "1.2.840.10008.5.1.1.31";
inline constexpr const char* PullStoredPrintManagementMeta = "1.2.840.10008.5.1.1.32";
// The branch "1.2.840.10008.5.1.4.1.1." begins here and holds the storage classes of images,
// waveforms, reports and radiotherapy objects. StoredPrintStorage and the two hardcopy classes
// above lie outside it, so a test on this prefix does not find every storage class.
inline constexpr const char* ComputedRadiographyImageStorage = "1.2.840.10008.5.1.4.1.1.1";
// For-presentation images are ready for display, while for-processing ones still need processing
// first. In the three pairs from here, the processing UID is the presentation UID plus ".1", so a
// starts-with test cannot tell them apart.
inline constexpr const char* DigitalXRayImageStorageForPresentation = "1.2.840.10008.5.1.4.1.1.1.1";
inline constexpr const char* DigitalXRayImageStorageForProcessing = "1.2.840.10008.5.1.4.1.1.1.1.1";
inline constexpr const char* DigitalMammographyXRayImageStorageForPresentation = "1.2.840.10008.5.1.4.1.1.1.2";
inline constexpr const char* DigitalMammographyXRayImageStorageForProcessing = "1.2.840.10008.5.1.4.1.1.1.2.1";
inline constexpr const char* DigitalIntraOralXRayImageStorageForPresentation = "1.2.840.10008.5.1.4.1.1.1.3";
inline constexpr const char* DigitalIntraOralXRayImageStorageForProcessing = "1.2.840.10008.5.1.4.1.1.1.3.1";
// Shows why the whole text must be compared: this UID is also the beginning of
// EnhancedCTImageStorage, which ends in ".2.1", and of NuclearMedicineImageStorage, which ends in
// ".20".
inline constexpr const char* CTImageStorage = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* EnhancedCTImageStorage = "1.2.840.10008.5.1.4.1.1.2.1";
// Objects written under a retired class keep its UID, so old archives can still present it. The
// ultrasound successors append ".1" to the retired value, while nuclear medicine went from ".5" to
// ".20".
inline constexpr const char* UltrasoundMultiFrameImageStorageRetired = "1.2.840.10008.5.1.4.1.1.3";
inline constexpr const char* UltrasoundMultiFrameImageStorage = "1.2.840.10008.5.1.4.1.1.3.1";
inline constexpr const char* MRImageStorage = "1.2.840.10008.5.1.4.1.1.4";
inline constexpr const char* NuclearMedicineImageStorageRetired = "1.2.840.10008.5.1.4.1.1.5";
inline constexpr const char* UltrasoundImageStorageRetired = "1.2.840.10008.5.1.4.1.1.6";
inline constexpr const char* UltrasoundImageStorage = "1.2.840.10008.5.1.4.1.1.6.1";
inline constexpr const char* SecondaryCaptureImageStorage = "1.2.840.10008.5.1.4.1.1.7";
inline constexpr const char* MultiFrameSingleBitSecondaryCaptureImageStorage = "1.2.840.10008.5.1.4.1.1.7.1";
inline constexpr const char* MultiFrameGrayscaleByteSecondaryCaptureImageStorage = "1.2.840.10008.5.1.4.1.1.7.2";
inline constexpr const char* MultiFrameGrayscaleWordSecondaryCaptureImageStorage = "1.2.840.10008.5.1.4.1.1.7.3";
inline constexpr const char* StandaloneOverlayStorage = "1.2.840.10008.5.1.4.1.1.8";
inline constexpr const char* StandaloneCurveStorage = "1.2.840.10008.5.1.4.1.1.9";
inline constexpr const char* TwelveLeadECGWaveformStorage = "1.2.840.10008.5.1.4.1.1.9.1.1";
inline constexpr const char* GeneralECGWaveformStorage = "1.2.840.10008.5.1.4.1.1.9.1.2";
inline constexpr const char* AmbulatoryECGWaveformStorage = "1.2.840.10008.5.1.4.1.1.9.1.3";
// A trial class whose UID is the parent of the three ECG UIDs just above it. The table is
// therefore not in sorted order, and a binary search over it would go wrong.
inline constexpr const char* WaveformStorageTrial = "1.2.840.10008.5.1.4.1.1.9.1";
inline constexpr const char* HemodynamicWaveformStorage = "1.2.840.10008.5.1.4.1.1.9.2.1";
inline constexpr const char* CardiacElectrophysiologyWaveformStorage = "1.2.840.10008.5.1.4.1.1.9.3.1";
inline constexpr const char* BasicVoiceAudioWaveformStorage = "1.2.840.10008.5.1.4.1.1.9.4.1";
inline constexpr const char* StandaloneModalityLUTStorage = "1.2.840.10008.5.1.4.1.1.10";
inline constexpr const char* StandaloneVOILUTStorage = "1.2.840.10008.5.1.4.1.1.11";
inline constexpr const char* GrayscaleSoftcopyPresentationStateStorage = "1.2.840.10008.5.1.4.1.1.11.1";
inline constexpr const char* XRayAngiographicImageStorage = "1.2.840.10008.5.1.4.1.1.12.1";
inline constexpr const char* XRayRadiofluoroscopicImageStorage = "1.2.840.10008.5.1.4.1.1.12.2";
inline constexpr const char* XRayAngiographicBiPlaneImageStorage = "1.2.840.10008.5.1.4.1.1.12.3";
inline constexpr const char* XRay3DCraniofacialImageStorage = "1.2.840.10008.5.1.4.1.1.13.1.2";
inline constexpr const char* NuclearMedicineImageStorage = "1.2.840.10008.5.1.4.1.1.20";
inline constexpr const char* VLImageStorageTrial = "1.2.840.10008.5.1.4.1.1.77.1";
inline constexpr const char* VLMultiFrameImageStorageTrial = "1.2.840.10008.5.1.4.1.1.77.2";
inline constexpr const char* VLEndoscopicImageStorage = "1.2.840.10008.5.1.4.1.1.77.1.1";
inline constexpr const char* VLMicroscopicImageStorage = "1.2.840.10008.5.1.4.1.1.77.1.2";
inline constexpr const char* VLSlideCoordinatesMicroscopicImageStorage = "1.2.840.10008.5.1.4.1.1.77.1.3";
inline constexpr const char* VLPhotographicImageStorage = "1.2.840.10008.5.1.4.1.1.77.1.4";
// From here to XRayRadiationDoseSRStorage the objects carry a tree of content items and no pixel
// data, so code that expects rows and columns does not apply to them.
inline constexpr const char* BasicTextSRStorage = "1.2.840.10008.5.1.4.1.1.88.11";
inline constexpr const char* EnhancedSRStorage = "1.2.840.10008.5.1.4.1.1.88.22";
inline constexpr const char* ComprehensiveSRStorage = "1.2.840.10008.5.1.4.1.1.88.33";
inline constexpr const char* ProcedureLogStorage = "1.2.840.10008.5.1.4.1.1.88.40";
inline constexpr const char* MammographyCADSRStorage = "1.2.840.10008.5.1.4.1.1.88.50";
inline constexpr const char* KeyObjectSelectionDocumentStorage = "1.2.840.10008.5.1.4.1.1.88.59";
inline constexpr const char* ChestCADSRStorage = "1.2.840.10008.5.1.4.1.1.88.65";
inline constexpr const char* XRayRadiationDoseSRStorage = "1.2.840.10008.5.1.4.1.1.88.67";
inline constexpr const char* PositronEmissionTomographyImageStorage = "1.2.840.10008.5.1.4.1.1.128";
inline constexpr const char* StandalonePETCurveStorage = "1.2.840.10008.5.1.4.1.1.129";
inline constexpr const char* RTImageStorage = "1.2.840.10008.5.1.4.1.1.481.1";
inline constexpr const char* RTDoseStorage = "1.2.840.10008.5.1.4.1.1.481.2";
inline constexpr const char* RTStructureSetStorage = "1.2.840.10008.5.1.4.1.1.481.3";
inline constexpr const char* RTBeamsTreatmentRecordStorage = "1.2.840.10008.5.1.4.1.1.481.4";
inline constexpr const char* RTPlanStorage = "1.2.840.10008.5.1.4.1.1.481.5";
inline constexpr const char* RTBrachyTreatmentRecordStorage = "1.2.840.10008.5.1.4.1.1.481.6";
inline constexpr const char* RTTreatmentSummaryRecordStorage = "1.2.840.10008.5.1.4.1.1.481.7";
// In these nine UIDs the last component is the operation, 1 for find, 2 for move and 3 for get,
// and the one before it the information model, 1 for patient root, 2 for study root and 3 for
// patient/study only: an ending of "2.2" is a study root move. A move sends the objects to a named
// destination over another association; a get returns them on the same one.
inline constexpr const char* PatientRootQueryRetrieveInformationModelFind = "1.2.840.10008.5.1.4.1.2.1.1";
inline constexpr const char* PatientRootQueryRetrieveInformationModelMove = "1.2.840.10008.5.1.4.1.2.1.2";
inline constexpr const char* PatientRootQueryRetrieveInformationModelGet = "1.2.840.10008.5.1.4.1.2.1.3";
inline constexpr const char* StudyRootQueryRetrieveInformationModelFind = "1.2.840.10008.5.1.4.1.2.2.1";
inline constexpr const char* StudyRootQueryRetrieveInformationModelMove = "1.2.840.10008.5.1.4.1.2.2.2";
inline constexpr const char* StudyRootQueryRetrieveInformationModelGet = "1.2.840.10008.5.1.4.1.2.2.3";
inline constexpr const char* PatientStudyOnlyQueryRetrieveInformationModelFind = "1.2.840.10008.5.1.4.1.2.3.1";
inline constexpr const char* PatientStudyOnlyQueryRetrieveInformationModelMove = "1.2.840.10008.5.1.4.1.2.3.2";
inline constexpr const char* PatientStudyOnlyQueryRetrieveInformationModelGet = "1.2.840.10008.5.1.4.1.2.3.3";
inline constexpr const char* ModalityWorklistInformationModelFind = "1.2.840.10008.5.1.4.31";
inline constexpr const char* GeneralPurposeWorklistInformationModelFind = "1.2.840.10008.5.1.4.32.1";
inline constexpr const char* GeneralPurposeScheduledProcedureStep = "1.2.840.10008.5.1.4.32.2";
inline constexpr const char* GeneralPurposePerformedProcedureStep = "1.2.840.10008.5.1.4.32.3";
inline constexpr const char* GeneralPurposeWorklistManagementMeta = "1.2.840.10008.5.1.4.32";
inline constexpr const char* InstanceAvailabilityNotification = "1.2.840.10008.5.1.4.33";
// A transfer syntax whose branch is 20 and not 2, though its text still begins with that of
// ImplicitVRLittleEndian. It is in turn the beginning of the storage commitment UIDs, such as
// "1.2.840.10008.1.20.1".
inline constexpr const char* Papyrus3ImplicitVRLittleEndian = "1.2.840.10008.1.20";
// Private UIDs are assigned by the owner of the root and not by the DICOM standard. The names give
// just the last two components: 4_10 is "4.10", component ten and not a form of "4.1".
inline constexpr const char* VendorSOPClass4_2 = "1.2.840.113619.4.2";
inline constexpr const char* VendorSOPClass4_3 = "1.2.840.113619.4.3";
inline constexpr const char* VendorSOPClass4_4 = "1.2.840.113619.4.4";
inline constexpr const char* VendorSOPClass4_10 = "1.2.840.113619.4.10";
inline constexpr const char* VendorSOPClass7_2 = "1.2.840.113619.7.2";

// Every constant above, in this table order.
inline constexpr const char* kAllUIDs[] = {
    Verification,
    ImplicitVRLittleEndian,
    ExplicitVRLittleEndian,
    DeflatedExplicitVRLittleEndian,
    ExplicitVRBigEndian,
    JPEGBaseline8Bit,
    JPEGExtended12Bit,
    JPEGFullProgressionNonHierarchical1113,
    JPEGLossless,
    JPEGLosslessSV1,
    JPEGLSLossless,
    JPEGLSNearLossless,
    JPEG2000Lossless,
    JPEG2000,
    MPEG2MPML,
    RLELossless,
    MediaStorageDirectoryStorage,
    BasicStudyContentNotification,
    StorageCommitmentPushModel,
    StorageCommitmentPushModelInstance,
    StorageCommitmentPullModel,
    StorageCommitmentPullModelInstance,
    DICOMApplicationContext,
    DetachedPatientManagement,
    DetachedPatientManagementMeta,
    DetachedVisitManagement,
    DetachedStudyManagement,
    StudyComponentManagement,
    ModalityPerformedProcedureStep,
    ModalityPerformedProcedureStepRetrieve,
    ModalityPerformedProcedureStepNotification,
    DetachedResultsManagement,
    DetachedResultsManagementMeta,
    DetachedStudyManagementMeta,
    DetachedInterpretationManagement,
    BasicFilmSession,
    BasicFilmBox,
    BasicGrayscaleImageBox,
    BasicColorImageBox,
    ReferencedImageBox,
    BasicGrayscalePrintManagementMeta,
    ReferencedGrayscalePrintManagementMeta,
    PrintJob,
    BasicAnnotationBox,
    Printer,
    PrinterConfigurationRetrieval,
    PrinterInstance,
    PrinterConfigurationRetrievalInstance,
    BasicColorPrintManagementMeta,
    ReferencedColorPrintManagementMeta,
    VOILUTBox,
    PresentationLUT,
    ImageOverlayBox,
    BasicPrintImageOverlayBox,
    PrintQueue,
    PrintQueueManagement,
    StoredPrintStorage,
    HardcopyGrayscaleImageStorage,
    HardcopyColorImageStorage,
    PullPrintRequest,
    PullStoredPrintManagementMeta,
    ComputedRadiographyImageStorage,
    DigitalXRayImageStorageForPresentation,
    DigitalXRayImageStorageForProcessing,
    DigitalMammographyXRayImageStorageForPresentation,
    DigitalMammographyXRayImageStorageForProcessing,
    DigitalIntraOralXRayImageStorageForPresentation,
    DigitalIntraOralXRayImageStorageForProcessing,
    CTImageStorage,
    EnhancedCTImageStorage,
    UltrasoundMultiFrameImageStorageRetired,
    UltrasoundMultiFrameImageStorage,
    MRImageStorage,
    NuclearMedicineImageStorageRetired,
    UltrasoundImageStorageRetired,
    UltrasoundImageStorage,
    SecondaryCaptureImageStorage,
    MultiFrameSingleBitSecondaryCaptureImageStorage,
    MultiFrameGrayscaleByteSecondaryCaptureImageStorage,
    MultiFrameGrayscaleWordSecondaryCaptureImageStorage,
    StandaloneOverlayStorage,
    StandaloneCurveStorage,
    TwelveLeadECGWaveformStorage,
    GeneralECGWaveformStorage,
    AmbulatoryECGWaveformStorage,
    WaveformStorageTrial,
    HemodynamicWaveformStorage,
    CardiacElectrophysiologyWaveformStorage,
    BasicVoiceAudioWaveformStorage,
    StandaloneModalityLUTStorage,
    StandaloneVOILUTStorage,
    GrayscaleSoftcopyPresentationStateStorage,
    XRayAngiographicImageStorage,
    XRayRadiofluoroscopicImageStorage,
    XRayAngiographicBiPlaneImageStorage,
    XRay3DCraniofacialImageStorage,
    NuclearMedicineImageStorage,
    VLImageStorageTrial,
    VLMultiFrameImageStorageTrial,
    VLEndoscopicImageStorage,
    VLMicroscopicImageStorage,
    VLSlideCoordinatesMicroscopicImageStorage,
    VLPhotographicImageStorage,
    BasicTextSRStorage,
    EnhancedSRStorage,
    ComprehensiveSRStorage,
    ProcedureLogStorage,
    MammographyCADSRStorage,
    KeyObjectSelectionDocumentStorage,
    ChestCADSRStorage,
    XRayRadiationDoseSRStorage,
    PositronEmissionTomographyImageStorage,
    StandalonePETCurveStorage,
    RTImageStorage,
    RTDoseStorage,
    RTStructureSetStorage,
    RTBeamsTreatmentRecordStorage,
    RTPlanStorage,
    RTBrachyTreatmentRecordStorage,
    RTTreatmentSummaryRecordStorage,
    PatientRootQueryRetrieveInformationModelFind,
    PatientRootQueryRetrieveInformationModelMove,
    PatientRootQueryRetrieveInformationModelGet,
    StudyRootQueryRetrieveInformationModelFind,
    StudyRootQueryRetrieveInformationModelMove,
    StudyRootQueryRetrieveInformationModelGet,
    PatientStudyOnlyQueryRetrieveInformationModelFind,
    PatientStudyOnlyQueryRetrieveInformationModelMove,
    PatientStudyOnlyQueryRetrieveInformationModelGet,
    ModalityWorklistInformationModelFind,
    GeneralPurposeWorklistInformationModelFind,
    GeneralPurposeScheduledProcedureStep,
    GeneralPurposePerformedProcedureStep,
    GeneralPurposeWorklistManagementMeta,
    InstanceAvailabilityNotification,
    Papyrus3ImplicitVRLittleEndian,
    VendorSOPClass4_2,
    VendorSOPClass4_3,
    VendorSOPClass4_4,
    VendorSOPClass4_10,
    VendorSOPClass7_2,
};
inline constexpr size_t kUIDCount = sizeof(kAllUIDs) / sizeof(kAllUIDs[0]);
// Stops the build when kAllUIDs gains or loses an entry without a change to this number. It checks
// the length alone, not that each constant is listed once, so a new UID takes three edits: the
// constant, its row at the same place in the table, and this count.
static_assert(kUIDCount == 141);

}  // namespace dicom::uid

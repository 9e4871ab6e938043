// Placeholder until the object analysis lands: nothing is accepted.
#include "Strandel/UploadThread.h"

bool LUploadThread::DicomAnalysis(LMemoryStream&, LJSON&) { return false; }

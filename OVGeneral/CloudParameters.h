// The cloud-storage parameters the work server answers with, read into a parameter block.
#pragma once

#include "OVGeneral/OSSParam.h"
#include "SysUtils/JSON.h"

// Each entry of list names one parameter ("configname", any case) and its value ("configvalue");
// unknown names are ignored.
void ReadCloudParameters(LJSON& list, LOSSParam& block);

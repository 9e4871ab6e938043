/*
 * Holds the one shared settings object, built on first use.
 */
#include "DicomSet/ReadSettings.h"

LDicomReadSettings& LDicomReadSettings::Instance() {
  static LDicomReadSettings settings;
  return settings;
}

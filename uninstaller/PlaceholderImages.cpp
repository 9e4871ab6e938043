/*
 * Answers an image number with one plain colour from a fixed table.
 */
#include "SkinResources.h"

#include <map>

bool PlaceholderImageColour(int32_t number, uint32_t& argb) {
  // The PNG resources 129, 130, 131, 144, 147, 148, 149 and 152 to 161; 146 is not among them.
  static const std::map<int32_t, uint32_t> kColours = {
      {129, 0xFFE81123}, {130, 0xFFB0B0B0}, {131, 0xFFB0B0B0}, {144, 0xFFE8F1FB}, {147, 0xFFC8C8C8},
      {148, 0xFFE0E0E0}, {149, 0xFFD0D0D0}, {152, 0xFF0A58B8}, {153, 0xFF1A73E8}, {154, 0xFF3B8AF0},
      {155, 0xFF0A58B8}, {156, 0xFF1A73E8}, {157, 0xFF3B8AF0}, {158, 0xFFDDDDDD}, {159, 0xFF1A73E8},
      {160, 0xFF34A853}, {161, 0xFF1A73E8}};
  const auto found = kColours.find(number);
  // An unknown number leaves argb untouched, so callers must test the result; the skin's 146 takes
  // this path and draws nothing.
  if (found == kColours.end()) return false;
  argb = found->second;
  return true;
}

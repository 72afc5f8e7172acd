/*
 * Renders a calendar date as dashed text.
 */
#include "run/date_text.h"

#include <cstdio>

std::string MmddyyText(const std::tm& tm) {
  char text[40];
  // tm_mon counts from 0, so March (2) prints 3.
  std::snprintf(text, sizeof text, "%2d%c%02d%c%2d", tm.tm_mon + 1, '-', tm.tm_mday, '-', tm.tm_year);
  return text;
}

/*
 * Turns errno values into error text, lowering only an ASCII capital at the start.
 */
#include "system_error.h"

#include <cstring>

std::string lowerFirstLetter(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string systemErrorText(int errorNumber) {
  return lowerFirstLetter(std::strerror(errorNumber));
}

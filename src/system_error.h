#ifndef ZLVR_SYSTEM_ERROR_H_
#define ZLVR_SYSTEM_ERROR_H_

#include <string>

// text with a lower-case first letter, as in every error text of the launcher.
std::string lowerFirstLetter(std::string text);

// strerror() text with a lower-case first letter ("no such file or directory").
std::string systemErrorText(int errorNumber);

#endif  // ZLVR_SYSTEM_ERROR_H_

#ifndef ZLVR_FAILURE_LINE_H_
#define ZLVR_FAILURE_LINE_H_

#include <ctime>
#include <string>

// "YYYY/MM/DD HH:MM:SS <text>\n" in local time.
std::string formatFailureLine(const std::string& text, std::time_t when);

// Writes the failure line for text, stamped now, to standard error.
void writeFailureLine(const std::string& text);

#endif  // ZLVR_FAILURE_LINE_H_

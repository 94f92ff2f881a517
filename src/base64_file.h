#ifndef ZLVR_BASE64_FILE_H_
#define ZLVR_BASE64_FILE_H_

#include <string>
#include <string_view>

// Decodes the whole of base64String (RFC 4648 standard alphabet with "="
// padding; line feeds and carriage returns are skipped) into memory and only
// then writes the bytes to filePath, which this call creates: anything
// already there is left alone and makes the open fail ("file exists"). Mode
// 0644 before the umask, written in full and closed. Returns "" on success,
// else "illegal base64 data at input byte N" (nothing is written) or
// "open|write|close <filePath>: <system error text>".
std::string decodeBase64ToFile(std::string_view base64String, const std::string& filePath);

#endif  // ZLVR_BASE64_FILE_H_

#ifndef ZLVR_FREE_SPACE_H_
#define ZLVR_FREE_SPACE_H_

#include <cstdint>
#include <string>

// For a step that failed writing into dir: when the file system of dir has
// less than neededBytes free for the user, error followed by what says that
// the disk is full, how much is free where, and what to do; else error as it
// is. A file system that cannot be asked leaves error as it is.
std::string withFullDiskNote(const std::string& error, const std::string& dir,
                             std::uint64_t neededBytes);

#endif  // ZLVR_FREE_SPACE_H_

#pragma once
// Every file the program reads, opened one way: anyone may have put something else at its path.
// The path is opened without blocking, so that a FIFO or a device there cannot hold the caller,
// and judged on the opened descriptor (fstat), so that what is judged is what is read: only a
// regular file is read, and none larger than its format allows, nor one that grows past that
// while it is read. What is not read counts as a file without content, and the first refusal of
// a path is logged in the caller's category, once until the path reads again.
#include "runtime/Log.h"

#include <cstddef>
#include <string>

#include <sys/stat.h>

enum class TFileRead { Read, Missing, Refused };

// The whole file into content (empty unless Read); info, when given, is the opened file's.
TFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content,
    TLogCategory category, struct stat* info = nullptr);

// For a file read in place: the descriptor of the regular file at path, opened for reading only
// (close-on-exec, blocking reads), with info the opened file's; -1 with why when it is none.
int OpenRegularFile(const std::string& path, struct stat& info, std::string& why);

#ifndef LUNADEL_REGULARFILE_H
#define LUNADEL_REGULARFILE_H

// The one way the library and its tools look at and read the files they are
// given: only regular files, opened without blocking (a named pipe in place
// of a file is refused at once instead of waiting for a writer), bounded in
// size, read to their end across interrupted reads, and refused when they
// change size while read (a file being written is never taken half way).
// Callers word the outcome their own way.

#include <cstddef>
#include <string>
#include <vector>

namespace irr
{
namespace scene
{

enum E_FILE_CHECK
{
	EFC_REGULAR,	 //!< a regular file
	EFC_UNOPENABLE,	 //!< missing or not accessible; Error says why
	EFC_FOLDER,	 //!< a directory
	EFC_NOT_REGULAR, //!< a named pipe, a socket or a device
	EFC_EMPTY,	 //!< read: a regular file without a byte
	EFC_TOO_LARGE,	 //!< read: larger than the bound
	EFC_UNREADABLE,	 //!< read: a read failed; Error says why
	EFC_CHANGED	 //!< read: the file changed size while it was read
};

struct SFileCheck
{
	E_FILE_CHECK Kind = EFC_UNOPENABLE;
	//! errno of the failed call for EFC_UNOPENABLE and EFC_UNREADABLE.
	int Error = 0;
	//! The size the file had when it was looked at.
	unsigned long long Size = 0;
	//! Its type and permission bits (st_mode), when it was there to look at.
	unsigned Mode = 0;
};

//! What `path` is, by its name (links followed), without opening it.
SFileCheck inspectFile(const char* path);

//! Whether `path` names a regular file.
bool isPlainFile(const char* path);

//! Reads the whole regular file `path` of at most `maxBytes` bytes into
//! `bytes`; any other outcome leaves `bytes` empty.
SFileCheck readPlainFile(const char* path, size_t maxBytes, std::vector<char>& bytes);

} // end namespace scene
} // end namespace irr

#endif

/*
 * Decides what a path holds through stat and reads whole regular files into memory, with each
 * outcome told as an SFileCheck. inspectFile asks by name, readPlainFile opens first and asks
 * about the descriptor, and both pass the answer through kindOf or failed. During a read
 * check.Kind is the state of the whole operation: the loop and the later tests go on only while it
 * is EFC_REGULAR, and each way out of the loop still reaches close().
 */
#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace irr
{
namespace scene
{

namespace
{

SFileCheck kindOf(const struct stat& info)
{
	SFileCheck check;
	check.Size = static_cast<unsigned long long>(info.st_size);
	check.Mode = static_cast<unsigned>(info.st_mode);
	check.Kind = S_ISREG(info.st_mode) ? EFC_REGULAR : S_ISDIR(info.st_mode) ? EFC_FOLDER
										 : EFC_NOT_REGULAR;
	return check;
}

SFileCheck failed(E_FILE_CHECK kind, int error)
{
	SFileCheck check;
	check.Kind = kind;
	check.Error = error;
	return check;
}

} // end anonymous namespace

SFileCheck inspectFile(const char* path)
{
	if (!path || !*path)
		return failed(EFC_UNOPENABLE, ENOENT);
	struct stat info;
	if (stat(path, &info) != 0)
		return failed(EFC_UNOPENABLE, errno);
	return kindOf(info);
}

bool isPlainFile(const char* path)
{
	return inspectFile(path).Kind == EFC_REGULAR;
}

SFileCheck readPlainFile(const char* path, size_t maxBytes, std::vector<char>& bytes)
{
	bytes.clear();
	if (!path || !*path)
		return failed(EFC_UNOPENABLE, ENOENT);
	// The type is checked on what was opened, not on the name.
	const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return failed(EFC_UNOPENABLE, errno);
	struct stat info;
	// errno is copied into the result here, before close() below can change it.
	SFileCheck check = fstat(fd, &info) == 0 ? kindOf(info) : failed(EFC_UNREADABLE, errno);
	if (check.Kind == EFC_REGULAR && check.Size == 0)
		check.Kind = EFC_EMPTY;
	else if (check.Kind == EFC_REGULAR && check.Size > maxBytes)
		check.Kind = EFC_TOO_LARGE;
	if (check.Kind == EFC_REGULAR)
	{
		bytes.resize(static_cast<size_t>(check.Size));
		size_t got = 0;
		// One byte more than the size: a file that grew is seen to grow.
		char extra;
		while (check.Kind == EFC_REGULAR)
		{
			char* into = got < bytes.size() ? bytes.data() + got : &extra;
			// With 10 bytes expected and got at 10, one byte is asked for into extra: 0 back means
			// the end, 1 means growth.
			const size_t want = got < bytes.size() ? bytes.size() - got : 1;
			const ssize_t n = read(fd, into, want);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				check = failed(EFC_UNREADABLE, errno);
			else if (n == 0)
				break;
			else if (got >= bytes.size())
				check.Kind = EFC_CHANGED;
			else
				got += static_cast<size_t>(n);
		}
		// A file that shrank reaches its end with got below the expected size.
		if (check.Kind == EFC_REGULAR && got != bytes.size())
			check.Kind = EFC_CHANGED;
		struct stat after;
		if (check.Kind == EFC_REGULAR && fstat(fd, &after) == 0
			&& static_cast<unsigned long long>(after.st_size) != check.Size)
			check.Kind = EFC_CHANGED;
	}
	close(fd);
	if (check.Kind != EFC_REGULAR)
		bytes.clear();
	return check;
}

} // end namespace scene
} // end namespace irr

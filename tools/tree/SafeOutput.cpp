/*
 * Writes output files so that a target is replaced only by a finished file. checkOutputs compares
 * file identities to turn down outputs that would overwrite an input or each other. Each stage
 * call then fills a temporary file beside its target and queues it, and commit renames the queued
 * files over their targets in staging order. The queue owns the temporary files: whatever is still
 * in it when the transaction is destroyed gets deleted.
 */
#include "SafeOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lunadel
{
namespace tree
{

namespace
{

std::string folderOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	if (slash == std::string::npos)
		return ".";
	// "/a" lies in the root; cutting at the slash would give an empty path.
	if (slash == 0)
		return "/";
	return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& name)
{
	// A leading dot marks a hidden name, not an extension: ".png" has none, "a.tar.gz" has ".gz".
	const size_t dot = name.find_last_of('.');
	return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

std::string errnoText(int error)
{
	return std::strerror(error);
}

bool writeAll(int fd, const char* data, size_t size)
{
	while (size > 0)
	{
		const ssize_t n = ::write(fd, data, size);
		if (n < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		// write may take only part of the data, so the loop goes on from where it stopped.
		data += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

mode_t currentUmask()
{
	// The mask can only be read by setting it, so it is put back at once.
	const mode_t mask = umask(022);
	umask(mask);
	return mask;
}

} // end anonymous namespace

// Two existing files match by device and inode, which sees through links and different spellings.
// Two that do not exist yet match by folder and name, so "a.png" and "./a.png" are the same. An
// existing file never matches a missing one.
bool SFileIdentity::sameFileAs(const SFileIdentity& other) const
{
	if (Exists && other.Exists)
		return Device == other.Device && Inode == other.Inode;
	if (Exists != other.Exists)
		return false;
	return FolderExists && other.FolderExists && FolderDevice == other.FolderDevice
		&& FolderInode == other.FolderInode && Name == other.Name;
}

SFileIdentity identify(const std::string& path)
{
	SFileIdentity id;
	struct stat st;
	if (stat(path.c_str(), &st) == 0)
	{
		id.Exists = true;
		id.Regular = S_ISREG(st.st_mode);
		id.IsDirectory = S_ISDIR(st.st_mode);
		id.Device = st.st_dev;
		id.Inode = st.st_ino;
	}
	struct stat folder;
	// Looked up even when the file itself is missing, since a new file is identified by its
	// folder.
	if (stat(folderOf(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
	{
		id.FolderExists = true;
		id.FolderDevice = folder.st_dev;
		id.FolderInode = folder.st_ino;
	}
	id.Name = nameOf(path);
	return id;
}

// Returns the first problem as a message, or an empty string when all outputs can be written.
// Nothing is created or changed here.
std::string checkOutputs(const std::vector<SNamedFile>& inputs, const std::vector<SNamedFile>& outputs)
{
	std::vector<SFileIdentity> outputIds;
	for (const SNamedFile& out : outputs)
	{
		const SFileIdentity id = identify(out.Path);
		if (out.Path.empty() || id.Name.empty() || id.Name == "." || id.Name == "..")
			return out.Option + " needs a file name, not '" + out.Path + "'";
		if (id.IsDirectory)
			return "cannot write " + out.Option + " " + out.Path + ": it is a folder";
		if (id.Exists && !id.Regular)
			return "cannot write " + out.Option + " " + out.Path + ": not a regular file; not replacing it";
		if (!id.Exists && !id.FolderExists)
			return "cannot write " + out.Option + " " + out.Path + ": there is no folder " + folderOf(out.Path);

		for (const SNamedFile& in : inputs)
			if (!in.Path.empty() && id.sameFileAs(identify(in.Path)))
				return out.Option + " " + out.Path + " is " + in.Option + " (" + in.Path
					+ "); refusing to overwrite it";
		// Each output that passes adds one identity, so index i means the same file in outputIds
		// and outputs.
		for (size_t i = 0; i < outputIds.size(); ++i)
			if (id.sameFileAs(outputIds[i]))
				return out.Option + " " + out.Path + " and " + outputs[i].Option + " "
					+ outputs[i].Path + " are the same file";
		outputIds.push_back(id);
	}
	return std::string();
}

COutputTransaction::~COutputTransaction()
{
	for (const SStaged& s : Staged)
		unlink(s.Temp.c_str());
}

// For "out/tree.png" the pattern is "out/.tree.png.XXXXXX.png". On success the caller owns both
// the open descriptor and the file.
bool COutputTransaction::makeTemp(const std::string& target, std::string& temp, int& fd, std::string& why)
{
	// Hidden, beside the target (so that the final rename stays on one file
	// system), and with the target's extension for writers that go by it.
	const std::string extension = extensionOf(nameOf(target));
	std::string pattern = folderOf(target) + "/." + nameOf(target) + ".XXXXXX" + extension;
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	// mkstemps rewrites the X's in place, hence the writable, null-terminated copy; the suffix
	// length tells it where they end.
	fd = mkstemps(buffer.data(), static_cast<int>(extension.size()));
	if (fd < 0)
	{
		why = "cannot create a file in " + folderOf(target) + ": " + errnoText(errno);
		return false;
	}
	temp = buffer.data();

	// A replaced file keeps its permissions; a new one gets the usual ones.
	struct stat st;
	const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777)
							   : (0666 & ~currentUmask());
	// mkstemps creates the file for its owner alone, so the mode is set explicitly; with a umask
	// of 022 a new file gets 0644.
	fchmod(fd, mode);
	return true;
}

bool COutputTransaction::finish(const std::string& target, const std::string& temp, std::string& why)
{
	struct stat st;
	if (stat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
	{
		why = "cannot write " + target + ": the written file went missing";
		unlink(temp.c_str());
		return false;
	}
	// From here on the queue, not the caller, is responsible for deleting the temporary file.
	Staged.push_back(SStaged{target, temp});
	return true;
}

bool COutputTransaction::stage(const std::string& target, const std::string& bytes, std::string& why)
{
	std::string temp;
	int fd = -1;
	if (!makeTemp(target, temp, fd, why))
		return false;
	bool ok = writeAll(fd, bytes.data(), bytes.size());
	// Saved at once, because fsync and close may change errno.
	int error = errno;
	// Flushed to disk before any rename, so the target's name does not come to point at unwritten
	// data.
	if (ok && fsync(fd) != 0)
	{
		ok = false;
		error = errno;
	}
	// The descriptor is closed even after a failure, but the first error is the one reported.
	if (close(fd) != 0 && ok)
	{
		ok = false;
		error = errno;
	}
	if (!ok)
	{
		why = "cannot write " + target + ": " + errnoText(error);
		unlink(temp.c_str());
		return false;
	}
	return finish(target, temp, why);
}

bool COutputTransaction::stage(const std::string& target,
	const std::function<bool(const std::string& tempPath, std::string& why)>& fill, std::string& why)
{
	std::string temp;
	int fd = -1;
	if (!makeTemp(target, temp, fd, why))
		return false;
	// The callback gets a path and opens the file itself.
	close(fd);
	std::string reason;
	if (!fill(temp, reason))
	{
		why = "cannot write " + target + (reason.empty() ? std::string() : ": " + reason);
		unlink(temp.c_str());
		return false;
	}
	struct stat st;
	// An empty file counts as failure here, unlike in the overload taking bytes, where empty
	// content is accepted.
	if (stat(temp.c_str(), &st) == 0 && st.st_size == 0)
	{
		why = "cannot write " + target + ": nothing was written";
		unlink(temp.c_str());
		return false;
	}
	return finish(target, temp, why);
}

// Stops at the first failed rename. Targets already replaced stay replaced; the failed entry and
// those after it stay queued for the destructor to delete.
bool COutputTransaction::commit(std::string& why)
{
	while (!Staged.empty())
	{
		const SStaged s = Staged.front();
		if (rename(s.Temp.c_str(), s.Target.c_str()) != 0)
		{
			why = "cannot replace " + s.Target + ": " + errnoText(errno);
			return false;
		}
		// Dropped only after its rename succeeded, as the temporary name no longer exists.
		Staged.erase(Staged.begin());
	}
	return true;
}

} // end namespace tree
} // end namespace lunadel

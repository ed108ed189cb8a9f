#include "SafeOutput.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

using namespace irr;

namespace lunadel
{
namespace output
{

namespace
{

// The temporary files that exist right now, in plain arrays that a signal
// handler may read: a slot's path is written before it is marked in use.
char TempPaths[COutputTransaction::MAX_STAGED][PATH_MAX];
volatile sig_atomic_t TempInUse[COutputTransaction::MAX_STAGED];
std::mutex SlotsMutex;

const int CLEANUP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
const int NUM_CLEANUP_SIGNALS = 3;
struct sigaction PreviousActions[NUM_CLEANUP_SIGNALS];

void removeTempsOnSignal(int signalNumber)
{
	const int saved = errno;
	for (int i = 0; i < COutputTransaction::MAX_STAGED; ++i)
		if (TempInUse[i])
			unlink(TempPaths[i]);
	// Then whatever the program did with the signal before: by default it
	// ends, with the signal as its cause, once this handler returns.
	for (int k = 0; k < NUM_CLEANUP_SIGNALS; ++k)
		if (CLEANUP_SIGNALS[k] == signalNumber)
			sigaction(signalNumber, &PreviousActions[k], nullptr);
	raise(signalNumber);
	errno = saved;
}

void installSignalCleanup()
{
	static std::once_flag once;
	std::call_once(once, []() {
		// A file size limit makes a write fail with EFBIG, which is
		// reported, instead of ending the program half way.
		struct sigaction current;
		if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
			signal(SIGXFSZ, SIG_IGN);
		for (int k = 0; k < NUM_CLEANUP_SIGNALS; ++k)
		{
			if (sigaction(CLEANUP_SIGNALS[k], nullptr, &PreviousActions[k]) != 0)
				continue;
			// A signal the program ignores (nohup) stays ignored.
			if (!(PreviousActions[k].sa_flags & SA_SIGINFO) && PreviousActions[k].sa_handler == SIG_IGN)
				continue;
			struct sigaction action;
			std::memset(&action, 0, sizeof(action));
			action.sa_handler = removeTempsOnSignal;
			sigfillset(&action.sa_mask);
			sigaction(CLEANUP_SIGNALS[k], &action, nullptr);
		}
	});
}

//! Blocks the cleanup signals while a temporary file is made or let go, so
//! that none exists unregistered.
class CSignalBlock
{
public:
	CSignalBlock()
	{
		sigset_t set;
		sigemptyset(&set);
		for (int signal : CLEANUP_SIGNALS)
			sigaddset(&set, signal);
		pthread_sigmask(SIG_BLOCK, &set, &Old);
	}
	~CSignalBlock() { pthread_sigmask(SIG_SETMASK, &Old, nullptr); }

private:
	sigset_t Old;
};

int takeSlot(const std::string& temp)
{
	// Absolute, so that a change of the working folder does not send the
	// handler's unlink elsewhere.
	std::string path = temp;
	char cwd[PATH_MAX];
	if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof(cwd)))
		path = std::string(cwd) + "/" + path;
	if (path.size() >= PATH_MAX)
		return -1;
	std::lock_guard<std::mutex> lock(SlotsMutex);
	for (int i = 0; i < COutputTransaction::MAX_STAGED; ++i)
		if (!TempInUse[i])
		{
			std::memcpy(TempPaths[i], path.c_str(), path.size() + 1);
			TempInUse[i] = 1;
			return i;
		}
	return -1;
}

void releaseSlot(int slot)
{
	if (slot < 0)
		return;
	std::lock_guard<std::mutex> lock(SlotsMutex);
	TempInUse[slot] = 0;
}

//! Removes a temporary file and forgets it.
void dropTemp(const std::string& temp, int slot)
{
	CSignalBlock block;
	unlink(temp.c_str());
	releaseSlot(slot);
}

std::string folderOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	if (slash == std::string::npos)
		return ".";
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
		data += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

//! The process's umask, asked once: asking sets it for a moment, which
//! threads writing files at the same time (the baker's) would see.
mode_t currentUmask()
{
	static const mode_t mask = []() {
		const mode_t m = umask(022);
		umask(m);
		return m;
	}();
	return mask;
}

} // end anonymous namespace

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
	if (stat(folderOf(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
	{
		id.FolderExists = true;
		id.FolderDevice = folder.st_dev;
		id.FolderInode = folder.st_ino;
	}
	id.Name = nameOf(path);
	return id;
}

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
	discard();
}

void COutputTransaction::discard()
{
	for (const SStaged& s : Staged)
		dropTemp(s.Temp, s.Slot);
	Staged.clear();
}

bool COutputTransaction::makeTemp(const std::string& target, std::string& temp, int& fd, int& slot, std::string& why)
{
	installSignalCleanup();
	// Hidden, beside the target (so that the final rename stays on one file
	// system), and with the target's extension for writers that go by it.
	const std::string extension = extensionOf(nameOf(target));
	std::string pattern = folderOf(target) + "/." + nameOf(target) + ".XXXXXX" + extension;
	if (pattern.size() >= PATH_MAX)
	{
		why = "cannot write " + target + ": the name is too long";
		return false;
	}
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	{
		CSignalBlock block;
		fd = mkstemps(buffer.data(), static_cast<int>(extension.size()));
		if (fd < 0)
		{
			why = "cannot create a file in " + folderOf(target) + ": " + errnoText(errno);
			return false;
		}
		temp = buffer.data();
		slot = takeSlot(temp);
		if (slot < 0)
		{
			unlink(temp.c_str());
			close(fd);
			why = "cannot write " + target + ": too many files staged at once, or too long a name";
			return false;
		}
	}

	// A replaced file keeps its permissions; a new one gets the usual ones.
	struct stat st;
	const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777)
							   : (0666 & ~currentUmask());
	fchmod(fd, mode);
	return true;
}

bool COutputTransaction::finish(const std::string& target, const std::string& temp, int slot, std::string& why)
{
	struct stat st;
	if (stat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
	{
		why = "cannot write " + target + ": the written file went missing";
		dropTemp(temp, slot);
		return false;
	}
	Staged.push_back(SStaged{target, temp, slot});
	return true;
}

bool COutputTransaction::stage(const std::string& target, const std::string& bytes, std::string& why)
{
	std::string temp;
	int fd = -1, slot = -1;
	if (!makeTemp(target, temp, fd, slot, why))
		return false;
	bool ok = writeAll(fd, bytes.data(), bytes.size());
	int error = errno;
	if (ok && fsync(fd) != 0)
	{
		ok = false;
		error = errno;
	}
	if (close(fd) != 0 && ok)
	{
		ok = false;
		error = errno;
	}
	if (!ok)
	{
		why = "cannot write " + target + ": " + errnoText(error);
		dropTemp(temp, slot);
		return false;
	}
	return finish(target, temp, slot, why);
}

bool COutputTransaction::stage(const std::string& target,
	const std::function<bool(const std::string& tempPath, std::string& why)>& fill, std::string& why)
{
	std::string temp;
	int fd = -1, slot = -1;
	if (!makeTemp(target, temp, fd, slot, why))
		return false;
	close(fd);
	std::string reason;
	if (!fill(temp, reason))
	{
		why = "cannot write " + target + (reason.empty() ? std::string() : ": " + reason);
		dropTemp(temp, slot);
		return false;
	}
	struct stat st;
	if (stat(temp.c_str(), &st) == 0 && st.st_size == 0)
	{
		why = "cannot write " + target + ": nothing was written";
		dropTemp(temp, slot);
		return false;
	}
	return finish(target, temp, slot, why);
}

bool COutputTransaction::commit(std::string& why)
{
	while (!Staged.empty())
	{
		const SStaged s = Staged.front();
		CSignalBlock block;
		if (rename(s.Temp.c_str(), s.Target.c_str()) != 0)
		{
			why = "cannot replace " + s.Target + ": " + errnoText(errno);
			return false;
		}
		releaseSlot(s.Slot);
		Staged.erase(Staged.begin());
	}
	return true;
}

bool writeFileWhole(const std::string& path, const std::string& bytes, std::string& why)
{
	COutputTransaction files;
	return files.stage(path, bytes, why) && files.commit(why);
}

namespace
{

//! A file in memory that grows as it is written, so that an image writer
//! never meets a short write: libjpeg ends the process on one.
class CGrowingWriteFile : public io::IWriteFile
{
public:
	CGrowingWriteFile(const std::string& name, std::string& bytes)
		: Name(name.c_str()), Bytes(bytes)
	{
		Bytes.clear();
	}

	s32 write(const void* buffer, u32 sizeToWrite) override
	{
		if (Failed || !buffer || sizeToWrite > static_cast<u32>(INT_MAX))
			return 0;
		try
		{
			if (Pos + sizeToWrite > Bytes.size())
				Bytes.resize(Pos + sizeToWrite);
			std::memcpy(&Bytes[Pos], buffer, sizeToWrite);
		}
		catch (const std::bad_alloc&)
		{
			Failed = true;
			return 0;
		}
		Pos += sizeToWrite;
		return static_cast<s32>(sizeToWrite);
	}

	bool seek(long finalPos, bool relativeMovement) override
	{
		const long long to = relativeMovement ? static_cast<long long>(Pos) + finalPos : finalPos;
		if (to < 0 || to > static_cast<long long>(Bytes.size()))
			return false;
		Pos = static_cast<size_t>(to);
		return true;
	}

	long getPos() const override { return static_cast<long>(Pos); }
	const io::path& getFileName() const override { return Name; }
	bool failed() const { return Failed; }

private:
	io::path Name;
	std::string& Bytes;
	size_t Pos = 0;
	bool Failed = false;
};

} // end anonymous namespace

bool encodeImage(video::IVideoDriver* driver, video::IImage* image, const std::string& nameForFormat,
	std::string& bytes, std::string& why, u32 param)
{
	if (!driver || !image)
	{
		why = "no picture to write";
		return false;
	}
	// The engine picks its writer by the name's extension.
	const std::string extension = extensionOf(nameOf(nameForFormat));
	CGrowingWriteFile* file = new CGrowingWriteFile(extension.empty() ? "picture" : "picture" + extension, bytes);
	const bool written = driver->writeImageToFile(image, file, param);
	const bool failed = file->failed();
	file->drop();
	if (failed)
	{
		why = "no memory to encode the picture";
		return false;
	}
	if (!written || bytes.empty())
	{
		why = "the picture could not be encoded as " + (extension.empty() ? std::string("an image") : extension);
		return false;
	}
	return true;
}

} // end namespace output
} // end namespace lunadel

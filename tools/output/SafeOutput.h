#ifndef LUNADEL_SAFEOUTPUT_H
#define LUNADEL_SAFEOUTPUT_H

// The one writer of every file our tools make: a file is complete or not
// there. Each is written beside its target under a hidden temporary name,
// checked to its last byte, flushed to disk and closed, and only then moved
// over the target; a write that fails or is cut short (a full disk, a file
// size limit) leaves the old file as it was. The temporary files are removed
// on every failure and when the program is ended by SIGTERM, SIGINT or
// SIGHUP while they exist. An output that names an input or another output
// is refused before anything is written.

#include <irrlicht.h>

#include <functional>
#include <string>
#include <vector>

namespace lunadel
{
namespace output
{

//! What a path names on disk, resolved through links: the file itself when
//! it exists, otherwise its folder and its name in that folder.
struct SFileIdentity
{
	bool Exists = false;
	bool Regular = false;
	bool IsDirectory = false;
	unsigned long long Device = 0;
	unsigned long long Inode = 0;
	bool FolderExists = false;
	unsigned long long FolderDevice = 0;
	unsigned long long FolderInode = 0;
	std::string Name;

	bool sameFileAs(const SFileIdentity& other) const;
};

SFileIdentity identify(const std::string& path);

//! A file a tool reads or writes, with the option that named it.
struct SNamedFile
{
	std::string Option; //!< "--obj", "the design", ...
	std::string Path;
};

//! Empty when every output may be written: each names a regular file or a
//! new name in an existing folder, and no two of the files (inputs and
//! outputs together) are the same file. Otherwise the reason.
std::string checkOutputs(const std::vector<SNamedFile>& inputs, const std::vector<SNamedFile>& outputs);

//! A set of files written together. Each is staged under a temporary name
//! in its target's folder; commit() moves them all over their targets, and
//! a transaction that is not committed removes what it staged. At most
//! MAX_STAGED files are staged at once in a process.
class COutputTransaction
{
public:
	static const int MAX_STAGED = 64;

	COutputTransaction() = default;
	COutputTransaction(const COutputTransaction&) = delete;
	COutputTransaction& operator=(const COutputTransaction&) = delete;
	~COutputTransaction();

	//! Stages `bytes` for `target`. False (with the reason in `why`) when the
	//! temporary file cannot be made or any byte of it cannot be written.
	bool stage(const std::string& target, const std::string& bytes, std::string& why);

	//! Stages a file that `fill` writes itself to the temporary path it is
	//! given (which keeps the target's extension). Only for writers that
	//! check every write and their close themselves and return false when
	//! one fails; the engine's image writers do not: encode images with
	//! encodeImage() and stage the bytes instead.
	bool stage(const std::string& target,
		const std::function<bool(const std::string& tempPath, std::string& why)>& fill,
		std::string& why);

	//! Moves every staged file over its target. False with the reason when
	//! one cannot be moved; the files moved before it stay.
	bool commit(std::string& why);

	//! Removes what is staged and not committed.
	void discard();

private:
	struct SStaged
	{
		std::string Target;
		std::string Temp;
		int Slot;
	};
	bool makeTemp(const std::string& target, std::string& temp, int& fd, int& slot, std::string& why);
	bool finish(const std::string& target, const std::string& temp, int slot, std::string& why);

	std::vector<SStaged> Staged;
};

//! Writes one file whole or not at all: stage and commit in one call.
bool writeFileWhole(const std::string& path, const std::string& bytes, std::string& why);

//! The bytes of `image` in the format the extension of `nameForFormat`
//! asks for (.png, .jpg, .bmp, .tga, .ppm, .pcx: the engine's writers),
//! encoded in memory so that no writer ever meets a failing file. `param`
//! goes to the writer (JPEG quality). False with the reason when no writer
//! takes the name or the writer fails.
bool encodeImage(irr::video::IVideoDriver* driver, irr::video::IImage* image,
	const std::string& nameForFormat, std::string& bytes, std::string& why, irr::u32 param = 0);

} // end namespace output
} // end namespace lunadel

#endif

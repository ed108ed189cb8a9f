#ifndef LUNADEL_SAFEOUTPUT_H
#define LUNADEL_SAFEOUTPUT_H

// Writing the tool's files without ever losing one: an output that names an
// input or another output is refused before anything is written, and every
// file is written beside its target under a temporary name and moved over
// the target only once all of them are complete.

#include <functional>
#include <string>
#include <vector>

namespace lunadel
{
namespace tree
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

//! A file the tool reads or writes, with the option that named it.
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
//! a transaction that is not committed removes what it staged.
class COutputTransaction
{
public:
	~COutputTransaction();

	//! Stages `bytes` for `target`. False (with the reason in `why`) when the
	//! temporary file cannot be made or written.
	bool stage(const std::string& target, const std::string& bytes, std::string& why);

	//! Stages a file that `fill` writes itself to the temporary path it is
	//! given (which keeps the target's extension). `fill` returns false on
	//! failure and may say why.
	bool stage(const std::string& target,
		const std::function<bool(const std::string& tempPath, std::string& why)>& fill,
		std::string& why);

	//! Moves every staged file over its target. False with the reason when
	//! one cannot be moved; the files moved before it stay.
	bool commit(std::string& why);

private:
	struct SStaged
	{
		std::string Target;
		std::string Temp;
	};
	bool makeTemp(const std::string& target, std::string& temp, int& fd, std::string& why);
	bool finish(const std::string& target, const std::string& temp, std::string& why);

	std::vector<SStaged> Staged;
};

} // end namespace tree
} // end namespace lunadel

#endif

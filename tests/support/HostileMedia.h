#pragma once

// The hostile files every program and tool that opens our media must survive,
// made at test time from the real media (no blobs in the repository). Each
// replaces one data file; the guard must refuse it with a line that says why.

#include <string>
#include <vector>

namespace testsupport
{

enum class HostileKind
{
	Bytes,	// a file with the given content
	Folder, // a folder where the file should be
	Pipe	// a named pipe where the file should be (opening it would block)
};

struct HostileFile
{
	std::string name;   // short, unique: used in test names
	std::string target; // the data file it replaces, relative to the media folder
	HostileKind kind;
	std::string reason; // the guard's line names the target and says this; empty when
			    // the file is sound and must pass without a word
	bool image;	    // a damaged image (the cases valgrind runs as well)
};

//! The whole table.
std::vector<HostileFile> hostileFiles();

//! The bytes of a Bytes case, made from the real media in `mediaDir`.
std::string hostileBytes(const HostileFile& file, const std::string& mediaDir);

//! Replaces `dir`/target (removing what is there) by the hostile file.
bool placeHostileFile(const HostileFile& file, const std::string& dir, const std::string& mediaDir);

//! A BMP with a 40-byte info header: `palette` colours, then `pixels`.
//! `dataSize` is the header's pixel data size field.
std::string makeBmp(int width, int height, int bpp, int compression, int palette,
	const std::string& pixels, unsigned dataSize);

//! A PNG of the given size (8-bit RGB, all black), deflated as it goes.
std::string makeBlackPng(unsigned width, unsigned height);

//! A real JPEG with the size in its frame header replaced.
std::string jpegClaiming(const std::string& jpeg, unsigned width, unsigned height);

//! The lines of a program's output `text` that contain `what`: what it
//! said about one file.
std::vector<std::string> linesWith(const std::string& text, const std::string& what);

std::string readBytes(const std::string& path);
bool writeBytes(const std::string& path, const std::string& bytes);

} // namespace testsupport

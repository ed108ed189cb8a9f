#ifndef LUNADEL_MEDIAGUARD_H
#define LUNADEL_MEDIAGUARD_H

// The engine's image and mesh loaders trust what a file says about itself:
// - BMP: the claimed size is allocated and filled without a look at the file
//   (20,000 x 20,000 from 54 bytes, or 0 x 0, crashes); the RLE decoders run
//   past both their input and their output, and RLE4's literal runs are
//   decoded wrongly; a palette index beyond the palette reads past it; 16-bit
//   rows of odd width are read from the wrong place and past the buffer.
// - JPEG: width x height x 3 wraps in 32 bits (65,500 x 65,500 gives a small
//   buffer that the decoder overruns), and the loader's data source hands the
//   decoder bytes past the end of a truncated file.
// - PNG: any claimed size is allocated (16,384 x 16,384 takes gigabytes).
// - OBJ: face indices are used unchecked (0, too negative or too large ones
//   index outside the vertex lists), digits are collected into a 16-byte
//   buffer without a bound, and a face without corners loops through memory.
// - Every file: a folder or a named pipe where a file should be makes the
//   engine allocate the folder's "size" or wait forever for a writer.
//
// The helpers here read a file only when it is a regular file of sane size,
// check its bytes against these faults and the limits below, and hand the
// engine exactly the bytes they checked, from memory. A refused file is
// treated like a missing one; one line on stderr says which and why.

#include <irrlicht.h>

#include <string>
#include <vector>

namespace irr
{
namespace scene
{

//! Largest width and height of any image we open, and of the terrain's
//! heightmap (whose mesh grows with the square of its side). Every image is
//! at least 1 x 1.
const u32 MAX_IMAGE_SIDE = 8192;
const u32 MAX_HEIGHTMAP_SIDE = 4097;
//! Largest file we read whole: an image of the largest size uncompressed, a
//! building model, a shader program.
const u32 MAX_IMAGE_BYTES = 8192u * 8192u * 4u + 4096u;
const u32 MAX_MODEL_BYTES = 64u << 20;
const u32 MAX_TEXT_BYTES = 1u << 20;
//! The engine's mesh buffers index their vertices with 16 bits.
const u32 MAX_MODEL_CORNERS = 65536;

//! The name that starts each line the guard prints ("lunadel" by default);
//! the tools set their own.
void setMediaGuardProgramName(const char* name);

//! Prints "<program>: <path>: <why>; going on without it" on stderr, once
//! per path however often it is asked for.
void reportRefusedMedia(const io::path& path, const std::string& why);

//! The engine's logger, kept quiet while the engine decodes what the guard
//! let through: when that still fails, the guard's one line says so, and the
//! engine's own lines about it would only repeat it. Null: left alone.
void setMediaGuardLogger(ILogger* logger);

//! The paths refused so far, each once, in the order they were refused.
const std::vector<std::string>& getRefusedMedia();

//! Reads the whole of a regular file of at most `maxBytes` bytes. Fails, with
//! `problem` saying why, for a missing or unreadable file, a folder, a pipe or
//! device, or a file too large. Never blocks on a pipe.
bool readRegularFile(const io::path& path, u32 maxBytes, std::vector<char>& bytes,
	std::string& problem);

//! Whether `path` names a regular file (following links); `problem` says why
//! not. For files read by libraries that take a path (the music).
bool isRegularFile(const io::path& path, std::string* problem = nullptr);

//! Describes why the engine must not decode these bytes as an image, or
//! returns an empty string when it may. Knows BMP, PNG and JPEG; anything
//! else is refused. Width and height must lie within 1 and `maxSide`.
std::string findImageHazard(const std::vector<char>& bytes, u32 maxSide = MAX_IMAGE_SIDE);

//! Describes why the engine's OBJ loader must not read these bytes, or
//! returns an empty string when it may.
std::string findObjHazard(const std::vector<char>& bytes);

//! A file in memory over a copy of `bytes` with the given name, for the
//! engine's loaders.
io::IReadFile* createMemoryFile(const std::vector<char>& bytes, const io::path& name);

//! The image file, read and checked as above, as a memory file named with
//! its absolute path (as the engine names what it loads). Null, with the
//! refusal reported, when it is not fit to decode.
io::IReadFile* openCheckedImage(const io::path& path, u32 maxSide = MAX_IMAGE_SIDE);

//! IVideoDriver::createImageFromFile behind the guard. Null (reported) when
//! refused or when the engine cannot decode it.
video::IImage* createGuardedImage(video::IVideoDriver* driver, const io::path& path,
	u32 maxSide = MAX_IMAGE_SIDE);

//! IVideoDriver::getTexture behind the guard: a texture already loaded under
//! the same name is returned as the engine would.
video::ITexture* getGuardedTexture(video::IVideoDriver* driver, const io::path& path);

//! ISceneManager::getMesh for an OBJ file behind the guard. The material
//! files the model names are read only when they hold colours and numbers
//! alone (their texture maps would bypass the guard); one that does not, or
//! cannot be read, is reported and the model is drawn without materials.
IAnimatedMesh* getGuardedObjMesh(ISceneManager* smgr, const io::path& path);

//! Reads a text file (a shader program) behind the regular-file check; false,
//! reported, when it cannot be read or holds a zero byte.
bool readGuardedText(const io::path& path, std::string& text, u32 maxBytes = MAX_TEXT_BYTES);

} // end namespace scene
} // end namespace irr

#endif

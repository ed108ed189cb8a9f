#include "MediaGuard.h"
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <unordered_set>

#include <jpeglib.h>

namespace irr
{
namespace scene
{

namespace
{

std::string programName = "lunadel";
std::vector<std::string> refused;

std::string number(u64 value)
{
	return std::to_string(value);
}

u32 le16(const std::vector<char>& b, size_t at)
{
	return u32(u8(b[at])) | u32(u8(b[at + 1])) << 8;
}

u32 le32(const std::vector<char>& b, size_t at)
{
	return le16(b, at) | le16(b, at + 2) << 16;
}

u32 be32(const std::vector<char>& b, size_t at)
{
	return u32(u8(b[at])) << 24 | u32(u8(b[at + 1])) << 16 | u32(u8(b[at + 2])) << 8
		| u32(u8(b[at + 3]));
}

std::string checkSides(s64 width, s64 height, u32 maxSide)
{
	if (width < 1 || height < 1)
		return "claims " + std::to_string(width) + " x " + std::to_string(height)
			+ " pixels; an image has at least 1 x 1";
	if (width > maxSide || height > maxSide)
		return "claims " + number(u64(width)) + " x " + number(u64(height))
			+ " pixels, more than the " + number(maxSide) + " x " + number(maxSide) + " allowed";
	return std::string();
}

// --- BMP ---------------------------------------------------------------
// The checks follow the engine's loader step by step: what it allocates,
// what it reads and where its decoders write.

const size_t BMP_HEADER_BYTES = 54;

struct SBmpLayout
{
	u32 width, height, bpp, compression;
	size_t dataOffset;
	size_t buffer;	// the loader's data buffer
	size_t present; // bytes of the file behind the data offset
	size_t paletteEntries;
	size_t widthInBytes, pitch;
};

//! Runs the engine's 8-bit RLE decoder on paper: every byte it reads must be
//! in the file, every byte it writes in its output.
std::string simulateRle8(const std::vector<char>& b, const SBmpLayout& l)
{
	const size_t line = l.width + l.pitch;
	const size_t end = line * l.height;
	const size_t avail = std::min(l.buffer, l.present);
	size_t p = 0, d = 0, row = 0;
	auto at = [&](size_t i) { return u8(b[l.dataOffset + i]); };
	while (d < end)
	{
		if (p + 1 >= avail)
			return "its RLE data ends before its end-of-bitmap mark";
		const u8 first = at(p), second = at(p + 1);
		p += 2;
		if (first != 0)
		{
			if (d + first > end)
				return "an RLE run writes past the end of the image";
			d += first;
		}
		else if (second == 0)
			d = ++row * line;
		else if (second == 1)
			return std::string();
		else if (second == 2)
		{
			if (p + 1 >= avail)
				return "its RLE data ends inside a move";
			d += at(p) + size_t(at(p + 1)) * line;
			p += 2;
		}
		else
		{
			const size_t count = second;
			if (p + count + (count & 1) > avail)
				return "an RLE literal run reads past the end of the file";
			if (d + count > end)
				return "an RLE literal run writes past the end of the image";
			d += count;
			p += count + (count & 1);
		}
	}
	return std::string();
}

//! The same for 4-bit RLE. The engine decodes literal runs wrongly (it
//! neither steps through their bytes nor past them), so they are refused.
std::string simulateRle4(const std::vector<char>& b, const SBmpLayout& l)
{
	const size_t line = (l.width + 1) / 2 + l.pitch;
	const size_t end = line * l.height;
	const size_t avail = std::min(l.buffer, l.present);
	size_t p = 0, d = 0, row = 0;
	int shift = 4;
	auto at = [&](size_t i) { return u8(b[l.dataOffset + i]); };
	while (d < end)
	{
		if (p + 1 >= avail)
			return "its RLE data ends before its end-of-bitmap mark";
		const u8 first = at(p), second = at(p + 1);
		p += 2;
		if (first != 0)
		{
			// One nibble after the other, each into the byte at d.
			for (u32 i = 0; i < first; ++i)
			{
				if (d >= end)
					return "an RLE run writes past the end of the image";
				shift -= 4;
				if (shift < 0)
				{
					shift = 4;
					++d;
				}
			}
		}
		else if (second == 0)
		{
			d = ++row * line;
			shift = 4;
		}
		else if (second == 1)
			return std::string();
		else if (second == 2)
		{
			if (p + 1 >= avail)
				return "its RLE data ends inside a move";
			const size_t x = at(p), y = at(p + 1);
			p += 2;
			d += x / 2 + y * line;
			shift = x % 2 == 0 ? 4 : 0;
		}
		else
			return "it uses 4-bit RLE literal runs, which the engine decodes wrongly";
	}
	return std::string();
}

std::string checkBmp(const std::vector<char>& b, u32 maxSide)
{
	if (b.size() < BMP_HEADER_BYTES)
		return "BMP shorter than its 54-byte header";
	SBmpLayout l;
	const s32 width = s32(le32(b, 18));
	const s32 height = s32(le32(b, 22));
	l.bpp = le16(b, 28);
	l.compression = le32(b, 30);
	const u32 headerSize = le32(b, 14);
	const u32 dataSize = le32(b, 34);
	const u32 offset = le32(b, 10);

	if (height < 0)
		return "BMP stored top-down (negative height), which the engine cannot read";
	std::string sides = checkSides(width, height, maxSide);
	if (!sides.empty())
		return sides;
	l.width = u32(width);
	l.height = u32(height);
	if (l.compression > 2)
		return "BMP compression " + number(l.compression) + " is not supported";
	if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32)
		return "BMP with " + number(l.bpp) + " bits per pixel is not supported";
	if ((l.compression == 1 && l.bpp != 8) || (l.compression == 2 && l.bpp != 4))
		return "BMP RLE compression does not match its " + number(l.bpp) + " bits per pixel";
	if (offset < BMP_HEADER_BYTES || offset > b.size())
		return "BMP pixel data offset " + number(offset) + " lies outside the file";
	if (l.bpp == 16 && l.width % 2)
		return "16-bit BMP of odd width, whose rows the engine misreads";
	if (l.bpp <= 8 && l.bpp > 1 && headerSize != 40)
		return "BMP palette after a " + number(headerSize)
			+ "-byte header, which the engine reads as colours";

	l.dataOffset = offset;
	l.present = b.size() - offset;
	l.paletteEntries = (offset - BMP_HEADER_BYTES) / 4;
	// The loader rounds the stated data size up to whole words, or takes the
	// rest of the file when none is stated, and allocates that much.
	if (dataSize > l.present + 3)
		return "BMP claims " + number(dataSize) + " bytes of pixel data; the file has "
			+ number(l.present);
	l.buffer = dataSize ? (size_t(dataSize) + 3) / 4 * 4 : l.present;
	l.widthInBytes = (size_t(l.width) * l.bpp + 7) / 8;
	l.pitch = (4 - l.widthInBytes % 4) % 4;

	if (l.compression == 1)
	{
		const std::string rle = simulateRle8(b, l);
		if (!rle.empty())
			return "BMP: " + rle;
		// Pixels the runs skip keep whatever the decoder's memory held, so any
		// index may come up: the palette must have them all.
		if (l.paletteEntries < 256)
			return "RLE8 BMP with a palette of " + number(l.paletteEntries) + " colours, not 256";
		return std::string();
	}
	if (l.compression == 2)
	{
		const std::string rle = simulateRle4(b, l);
		if (!rle.empty())
			return "BMP: " + rle;
		if (l.paletteEntries < 16)
			return "RLE4 BMP with a palette of " + number(l.paletteEntries) + " colours, not 16";
		return std::string();
	}

	const size_t needed = (l.widthInBytes + l.pitch) * l.height;
	if (needed > l.buffer || needed > l.present)
		return "BMP of " + number(l.width) + " x " + number(l.height) + " at " + number(l.bpp)
			+ " bits needs " + number(needed) + " bytes of pixel data; it has "
			+ number(std::min(l.buffer, l.present));
	if (l.bpp == 4 || l.bpp == 8)
	{
		u32 largest = 0;
		for (u32 y = 0; y < l.height; ++y)
		{
			const size_t row = l.dataOffset + y * (l.widthInBytes + l.pitch);
			for (u32 x = 0; x < l.width; ++x)
			{
				const u8 byte = u8(b[row + (l.bpp == 8 ? x : x / 2)]);
				const u32 index = l.bpp == 8 ? byte : (x % 2 ? byte & 0x0f : byte >> 4);
				largest = std::max(largest, index);
			}
		}
		if (largest >= l.paletteEntries)
			return "BMP pixel uses colour " + number(largest) + " of a palette of "
				+ number(l.paletteEntries);
	}
	return std::string();
}

// --- PNG ---------------------------------------------------------------
// libpng checks the rest as the engine's loader reads; only the size must be
// held back before the loader allocates it.

std::string checkPng(const std::vector<char>& b, u32 maxSide)
{
	if (b.size() < 33 || be32(b, 8) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0)
		return "PNG without its header chunk";
	const std::string sides = checkSides(be32(b, 16), be32(b, 20), maxSide);
	if (!sides.empty())
		return sides;
	return std::string();
}

// --- JPEG --------------------------------------------------------------
// The decoder runs once as the engine's loader will run it, but over a
// source that stops at the end of the data, so that any read the engine's
// source would serve from beyond the buffer shows up as a warning here.

const int MAX_JPEG_SCANS = 1000;

struct SJpegGuard
{
	jpeg_error_mgr pub;
	jpeg_progress_mgr progress;
	std::jmp_buf jump;
	char message[JMSG_LENGTH_MAX];
	bool warned;
};

void jpegError(j_common_ptr cinfo)
{
	SJpegGuard* guard = reinterpret_cast<SJpegGuard*>(cinfo->err);
	(*cinfo->err->format_message)(cinfo, guard->message);
	std::longjmp(guard->jump, 1);
}

void jpegMessage(j_common_ptr cinfo, int level)
{
	SJpegGuard* guard = reinterpret_cast<SJpegGuard*>(cinfo->err);
	if (level < 0 && !guard->warned)
	{
		guard->warned = true;
		(*cinfo->err->format_message)(cinfo, guard->message);
	}
}

void jpegProgress(j_common_ptr cinfo)
{
	j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
	if (d->input_scan_number > MAX_JPEG_SCANS)
	{
		SJpegGuard* guard = reinterpret_cast<SJpegGuard*>(cinfo->err);
		std::snprintf(guard->message, sizeof(guard->message), "more than %d scans",
			MAX_JPEG_SCANS);
		std::longjmp(guard->jump, 1);
	}
}

enum E_JPEG_RESULT
{
	EJR_DECODED,
	EJR_NO_IMAGE,
	EJR_SIZE,
	EJR_WARNING,
	EJR_ERROR
};

//! The decoding itself, with nothing in it that a jump out of the library
//! would have to destroy.
E_JPEG_RESULT decodeJpeg(const unsigned char* data, size_t size, u32 maxSide, SJpegGuard& guard,
	u32& width, u32& height)
{
	jpeg_decompress_struct cinfo;
	cinfo.err = jpeg_std_error(&guard.pub);
	guard.pub.error_exit = jpegError;
	guard.pub.emit_message = jpegMessage;
	guard.warned = false;
	guard.message[0] = 0;
	if (setjmp(guard.jump))
	{
		jpeg_destroy_decompress(&cinfo);
		return EJR_ERROR;
	}
	jpeg_create_decompress(&cinfo);
	guard.progress.progress_monitor = jpegProgress;
	cinfo.progress = &guard.progress;
	jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
	E_JPEG_RESULT result = EJR_DECODED;
	if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
		result = EJR_NO_IMAGE;
	else
	{
		width = cinfo.image_width;
		height = cinfo.image_height;
		if (width < 1 || height < 1 || width > maxSide || height > maxSide)
			result = EJR_SIZE;
	}
	if (result == EJR_DECODED && !guard.warned)
	{
		// The engine's settings, so that the very same decoding path runs.
		const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK;
		cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
		cinfo.out_color_components = cmyk ? 4 : 3;
		cinfo.output_gamma = 2.2;
		cinfo.do_fancy_upsampling = FALSE;
		jpeg_start_decompress(&cinfo);
		JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
			JPOOL_IMAGE, cinfo.output_width * cinfo.output_components, 1);
		while (cinfo.output_scanline < cinfo.output_height && !guard.warned)
			jpeg_read_scanlines(&cinfo, row, 1);
		if (!guard.warned)
			jpeg_finish_decompress(&cinfo);
	}
	jpeg_destroy_decompress(&cinfo);
	return result == EJR_DECODED && guard.warned ? EJR_WARNING : result;
}

std::string checkJpeg(const std::vector<char>& b, u32 maxSide)
{
	SJpegGuard guard;
	u32 width = 0, height = 0;
	switch (decodeJpeg(reinterpret_cast<const unsigned char*>(b.data()), b.size(), maxSide,
		guard, width, height))
	{
	case EJR_DECODED:
		return std::string();
	case EJR_NO_IMAGE:
		return "JPEG without an image";
	case EJR_SIZE:
		return checkSides(width, height, maxSide);
	case EJR_WARNING:
		return std::string("JPEG is damaged: ") + guard.message;
	case EJR_ERROR:
		break;
	}
	return std::string("JPEG cannot be decoded: ") + guard.message;
}

// --- OBJ ---------------------------------------------------------------
// Walks the file line by line as the engine's loader does and checks what
// it would use unchecked.

const double MAX_MODEL_COORDINATE = 1e6;
//! Longer numbers overflow the loader's 16-byte digit buffer long before
//! they overflow its integers; nine digits keep clear of both.
const size_t MAX_INDEX_DIGITS = 9;

bool isSpace(char c)
{
	return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

//! Walks the bytes with the loader's own steps, so that it sees the lines,
//! words and vertex counts the loader will see, including its quirks: a
//! word runs to white space (zero bytes inside it are skipped, but end what
//! is copied of it), and the words after a keyword may run across a lone
//! carriage return into the next line.
struct SObjWalk
{
	const std::vector<char>& b;
	u32 counts[3] = {0, 0, 0}; // positions, texture coordinates, normals
	struct SCorner
	{
		u32 v, t, n;
		bool operator==(const SCorner& o) const { return v == o.v && t == o.t && n == o.n; }
	};
	struct SHash
	{
		size_t operator()(const SCorner& c) const
		{
			return std::hash<u64>()((u64(c.v) << 40) ^ (u64(c.t) << 20) ^ c.n);
		}
	};
	std::unordered_set<SCorner, SHash> corners;
	size_t linePos = 0; // where the line being checked starts

	explicit SObjWalk(const std::vector<char>& bytes)
		: b(bytes) {}

	std::string at(const std::string& what) const
	{
		// Lines end in "\n", "\r\n" or a lone "\r".
		size_t line = 1;
		for (size_t i = 0; i < linePos; ++i)
			line += b[i] == '\n' || (b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n'));
		return "OBJ line " + number(line) + ": " + what;
	}

	size_t goFirstWord(size_t pos, size_t end, bool acrossNewlines) const
	{
		while (pos < end && isSpace(b[pos]) && (acrossNewlines || b[pos] != '\n'))
			++pos;
		return pos;
	}

	size_t goNextWord(size_t pos, size_t end, bool acrossNewlines) const
	{
		while (pos < end && !isSpace(b[pos]))
			++pos;
		return goFirstWord(pos, end, acrossNewlines);
	}

	//! What the loader copies of the word at pos: up to white space, a zero
	//! byte or `limit` characters.
	std::string copyWord(size_t pos, size_t end, size_t limit) const
	{
		std::string word;
		while (pos < end && b[pos] != '\0' && !isSpace(b[pos]) && word.size() < limit)
			word += b[pos++];
		return word;
	}

	size_t lineEnd(size_t pos) const
	{
		while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r')
			++pos;
		return pos;
	}

	//! The numbers after 'v', 'vt' or 'vn'; returns where the loader stops.
	size_t checkNumbers(size_t pos, int wanted, std::string& problem) const
	{
		for (int i = 0; i < wanted; ++i)
		{
			pos = goNextWord(pos, b.size(), false);
			const std::string word = copyWord(pos, b.size(), 255);
			if (word.empty() || !problem.empty())
				continue;
			const double value = std::strtod(word.c_str(), nullptr);
			if (!std::isfinite(value) || std::fabs(value) > MAX_MODEL_COORDINATE)
				problem = at("coordinate \"" + word + "\" is not a number within +-1,000,000");
		}
		return pos;
	}

	//! One index of a corner: empty (absent), or a non-zero integer that
	//! names an existing entry, counted back from the last one when negative.
	std::string resolve(const std::string& text, int kind, bool required, u32& index) const
	{
		static const char* const names[3] = {"vertex", "texture coordinate", "normal"};
		static const char* const plurals[3] = {"vertices", "texture coordinates", "normals"};
		index = u32(-1);
		if (text.empty())
			return required ? at("a corner without its vertex index") : std::string();
		const size_t digits = text.size() - (text[0] == '-' ? 1 : 0);
		if (digits == 0 || digits > MAX_INDEX_DIGITS
			|| text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0) != std::string::npos)
			return at(std::string("bad ") + names[kind] + " index \"" + text + "\"");
		const long value = std::strtol(text.c_str(), nullptr, 10);
		const long count = counts[kind];
		const long resolved = value < 0 ? value + count : value - 1;
		if (value == 0 || resolved < 0 || resolved >= count)
			return at(std::string(names[kind]) + " index " + text + " outside the "
				+ number(u64(count)) + " " + (count == 1 ? names[kind] : plurals[kind])
				+ " defined so far");
		index = u32(resolved);
		return std::string();
	}

	std::string checkCorner(const std::string& word)
	{
		std::string parts[3];
		size_t slashes = 0;
		for (char c : word)
		{
			if (c == '/')
			{
				if (++slashes > 2)
					return at("corner \"" + word + "\" has more than three indices");
			}
			else
				parts[slashes] += c;
		}
		SCorner corner;
		std::string problem = resolve(parts[0], 0, true, corner.v);
		if (problem.empty())
			problem = resolve(parts[1], 1, false, corner.t);
		if (problem.empty())
			problem = resolve(parts[2], 2, false, corner.n);
		if (problem.empty() && corners.size() <= MAX_MODEL_CORNERS)
			corners.insert(corner);
		return problem;
	}

	std::string checkFace(size_t pos)
	{
		// The loader copies the line, with its line break, and walks the
		// copy word by word until a word starts with a zero byte.
		const size_t end = std::min(b.size(), lineEnd(pos) + 1);
		size_t found = 0;
		for (pos = goNextWord(pos, end, true); pos < end && b[pos] != '\0';
			pos = goNextWord(pos, end, true))
		{
			const std::string problem = checkCorner(copyWord(pos, end, 511));
			if (!problem.empty())
				return problem;
			++found;
		}
		if (found == 0)
			return at("a face without corners");
		if (corners.size() > MAX_MODEL_CORNERS)
			return at("more than " + number(MAX_MODEL_CORNERS)
				+ " distinct corners, beyond the engine's 16-bit mesh indices");
		return std::string();
	}

	std::string run()
	{
		size_t pos = 0;
		while (pos < b.size())
		{
			linePos = pos;
			std::string problem;
			const char next = pos + 1 < b.size() ? b[pos + 1] : '\0';
			switch (b[pos])
			{
			case 'v':
				if (next == ' ' || next == 'n' || next == 't')
				{
					int kind = 2;
					if (next == ' ')
						kind = 0;
					else if (next == 't')
						kind = 1;
					pos = checkNumbers(pos, kind == 1 ? 2 : 3, problem);
					++counts[kind];
				}
				break;
			case 'f':
				problem = checkFace(pos);
				break;
			case 'g':
			case 's':
			case 'u':
				// Group, smoothing and material names: one word, possibly
				// on the next line. Material files are not read.
				pos = goNextWord(pos, b.size(), false);
				break;
			}
			if (!problem.empty())
				return problem;
			pos = goFirstWord(lineEnd(pos), b.size(), true);
		}
		return std::string();
	}
};

std::string describeOpenError(int error)
{
	if (error == ENOENT)
		return "not found";
	return std::string("cannot be opened (") + std::strerror(error) + ")";
}

std::string describeFileType(mode_t mode)
{
	if (S_ISDIR(mode))
		return "is a folder, not a file";
	if (S_ISFIFO(mode))
		return "is a named pipe, not a file";
	if (S_ISSOCK(mode))
		return "is a socket, not a file";
	return "is a device, not a file";
}

//! The checked bytes, handed to the engine's loaders as a file.
class CCheckedFile : public io::IReadFile
{
public:
	CCheckedFile(const std::vector<char>& bytes, const io::path& name)
		: Bytes(bytes), Name(name), Pos(0)
	{
	}

	s32 read(void* buffer, u32 sizeToRead) override
	{
		const size_t n = std::min(size_t(sizeToRead), Bytes.size() - Pos);
		if (n)
			std::memcpy(buffer, Bytes.data() + Pos, n);
		Pos += n;
		return s32(n);
	}

	bool seek(long finalPos, bool relativeMovement = false) override
	{
		const long target = relativeMovement ? long(Pos) + finalPos : finalPos;
		if (target < 0 || size_t(target) > Bytes.size())
			return false;
		Pos = size_t(target);
		return true;
	}

	long getSize() const override { return long(Bytes.size()); }
	long getPos() const override { return long(Pos); }
	const io::path& getFileName() const override { return Name; }

private:
	std::vector<char> Bytes;
	io::path Name;
	size_t Pos;
};

//! Textures are named by their absolute path, as the engine names them.
io::path absolutePath(const io::path& path)
{
	char resolved[PATH_MAX];
	if (realpath(path.c_str(), resolved))
		return io::path(resolved);
	return path;
}

} // end anonymous namespace

void setMediaGuardProgramName(const char* name)
{
	programName = name ? name : "lunadel";
}

namespace
{
ILogger* guardLogger = nullptr;

//! The engine says nothing while one of these lives.
class CQuietEngine
{
public:
	CQuietEngine()
		: Level(guardLogger ? guardLogger->getLogLevel() : ELL_NONE)
	{
		if (guardLogger)
			guardLogger->setLogLevel(ELL_NONE);
	}
	~CQuietEngine()
	{
		if (guardLogger)
			guardLogger->setLogLevel(Level);
	}

private:
	ELOG_LEVEL Level;
};
} // namespace

void setMediaGuardLogger(ILogger* logger)
{
	guardLogger = logger;
}

void reportRefusedMedia(const io::path& path, const std::string& why)
{
	// The heightmap is read twice, by the terrain and by the grass.
	const std::string name = path.c_str();
	if (std::find(refused.begin(), refused.end(), name) != refused.end())
		return;
	refused.push_back(name);
	std::fprintf(stderr, "%s: %s: %s; going on without it\n", programName.c_str(), path.c_str(),
		why.c_str());
}

const std::vector<std::string>& getRefusedMedia()
{
	return refused;
}

bool isRegularFile(const io::path& path, std::string* problem)
{
	const SFileCheck check = inspectFile(path.c_str());
	std::string why;
	if (check.Kind == EFC_UNOPENABLE)
		why = describeOpenError(check.Error);
	else if (check.Kind != EFC_REGULAR)
		why = describeFileType(static_cast<mode_t>(check.Mode));
	if (problem)
		*problem = why;
	return why.empty();
}

bool readRegularFile(const io::path& path, u32 maxBytes, std::vector<char>& bytes,
	std::string& problem)
{
	const SFileCheck read = readPlainFile(path.c_str(), maxBytes, bytes);
	switch (read.Kind)
	{
	case EFC_REGULAR: problem.clear(); return true;
	case EFC_UNOPENABLE: problem = describeOpenError(read.Error); break;
	case EFC_FOLDER:
	case EFC_NOT_REGULAR: problem = describeFileType(static_cast<mode_t>(read.Mode)); break;
	case EFC_EMPTY: problem = "is empty"; break;
	case EFC_TOO_LARGE:
		problem = "is " + number(read.Size) + " bytes, more than the " + number(maxBytes) + " allowed";
		break;
	case EFC_UNREADABLE:
	case EFC_CHANGED: problem = "could not be read to its end"; break;
	}
	return false;
}

std::string findImageHazard(const std::vector<char>& bytes, u32 maxSide)
{
	if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
		return checkBmp(bytes, maxSide);
	if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
		return checkPng(bytes, maxSide);
	if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0)
		return checkJpeg(bytes, maxSide);
	return "not a BMP, PNG or JPEG image";
}

std::string findObjHazard(const std::vector<char>& bytes)
{
	SObjWalk walk(bytes);
	return walk.run();
}

io::IReadFile* createMemoryFile(const std::vector<char>& bytes, const io::path& name)
{
	return new CCheckedFile(bytes, name);
}

io::IReadFile* openCheckedImage(const io::path& path, u32 maxSide)
{
	std::vector<char> bytes;
	std::string problem;
	if (readRegularFile(path, MAX_IMAGE_BYTES, bytes, problem))
		problem = findImageHazard(bytes, maxSide);
	if (!problem.empty())
	{
		reportRefusedMedia(path, problem);
		return nullptr;
	}
	return createMemoryFile(bytes, absolutePath(path));
}

namespace
{
//! Hands the checked image to one of the engine's decoders, quietly; a
//! decoder that still fails is reported in the guard's own words.
template<class TResult, class TDecode>
TResult* decodeCheckedImage(const io::path& path, u32 maxSide, TDecode decode)
{
	io::IReadFile* file = openCheckedImage(path, maxSide);
	if (!file)
		return nullptr;
	TResult* result;
	{
		CQuietEngine quiet;
		result = decode(file);
	}
	file->drop();
	if (!result)
		reportRefusedMedia(path, "the image's data cannot be decoded");
	return result;
}
} // namespace

video::IImage* createGuardedImage(video::IVideoDriver* driver, const io::path& path, u32 maxSide)
{
	return decodeCheckedImage<video::IImage>(path, maxSide,
		[driver](io::IReadFile* file) { return driver->createImageFromFile(file); });
}

video::ITexture* getGuardedTexture(video::IVideoDriver* driver, const io::path& path)
{
	video::ITexture* known = driver->findTexture(absolutePath(path));
	if (known)
		return known;
	return decodeCheckedImage<video::ITexture>(path, MAX_IMAGE_SIDE,
		[driver](io::IReadFile* file) { return driver->getTexture(file); });
}

namespace
{
//! A material file the engine may read: colours and numbers only. Texture
//! maps (and every statement not known here) are refused, since the engine
//! would open the images they name without the guard.
std::string findMtlHazard(const std::vector<char>& bytes)
{
	static const char* const numbers[] = {"Ka", "Kd", "Ks", "Ke", "Tf", "Ns", "Ni", "d", "Tr", "illum", "sharpness"};
	std::string text(bytes.begin(), bytes.end());
	if (text.find('\0') != std::string::npos)
		return "a material file holds a zero byte";
	std::istringstream lines(text);
	std::string line;
	for (u32 number = 1; std::getline(lines, line); ++number)
	{
		if (line.size() > 1024)
			return "material file line " + std::to_string(number) + " is too long";
		std::istringstream words(line);
		std::string keyword;
		if (!(words >> keyword) || keyword[0] == '#')
			continue;
		if (keyword == "newmtl")
		{
			std::string name;
			if (!(words >> name) || name.size() > 255)
				return "material file line " + std::to_string(number) + " names no material";
			continue;
		}
		if (std::find(std::begin(numbers), std::end(numbers), keyword) == std::end(numbers))
			return "material file line " + std::to_string(number) + ": '" + keyword.substr(0, 32)
				+ "' is not a colour or number the program takes";
		std::string word;
		int count = 0;
		while (words >> word)
		{
			char* end = nullptr;
			const double value = std::strtod(word.c_str(), &end);
			if (*end || !std::isfinite(value) || std::fabs(value) > 1e6)
				return "material file line " + std::to_string(number) + ": '" + word.substr(0, 32)
					+ "' is not a number";
			++count;
		}
		if (count < 1 || count > 3)
			return "material file line " + std::to_string(number) + " needs one to three numbers";
	}
	return std::string();
}

//! The material files an OBJ names, each as the engine's loader would find
//! it: as named, then beside the model, then by its base name in both.
std::vector<io::path> materialFilesOf(const std::vector<char>& obj, const io::path& model)
{
	std::vector<io::path> files;
	std::string dir = model.c_str();
	const size_t slash = dir.rfind('/');
	dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
	std::istringstream lines(std::string(obj.begin(), obj.end()));
	std::string line;
	while (std::getline(lines, line))
	{
		std::istringstream words(line);
		std::string keyword, name;
		if (!(words >> keyword) || keyword != "mtllib" || !(words >> name))
			continue;
		const size_t cut = name.rfind('/');
		const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
		const std::string candidates[] = {name, dir + name, base, dir + base};
		std::string chosen = dir + base;
		for (const std::string& candidate : candidates)
		{
			struct stat info;
			if (::stat(candidate.c_str(), &info) == 0)
			{
				chosen = candidate;
				break;
			}
		}
		files.push_back(chosen.c_str());
	}
	return files;
}
} // namespace

IAnimatedMesh* getGuardedObjMesh(ISceneManager* smgr, const io::path& path)
{
	std::vector<char> bytes;
	std::string problem;
	if (readRegularFile(path, MAX_MODEL_BYTES, bytes, problem))
	{
		// The loader peeks one byte beyond a line's first and a word's last
		// character; a closing line break keeps both inside the file. It
		// changes nothing the loader makes.
		if (bytes.back() != '\n')
			bytes.push_back('\n');
		problem = findObjHazard(bytes);
	}
	if (!problem.empty())
	{
		reportRefusedMedia(path, problem);
		return nullptr;
	}
	// The material files are read only when every one of them holds nothing
	// but colours; otherwise the model is drawn without them.
	bool materials = true;
	for (const io::path& mtl : materialFilesOf(bytes, path))
	{
		std::vector<char> mtlBytes;
		std::string mtlProblem;
		if (readRegularFile(mtl, MAX_TEXT_BYTES, mtlBytes, mtlProblem))
			mtlProblem = findMtlHazard(mtlBytes);
		if (!mtlProblem.empty())
		{
			reportRefusedMedia(mtl, mtlProblem);
			materials = false;
		}
	}
	io::IReadFile* file = createMemoryFile(bytes, absolutePath(path));
	io::IAttributes* parameters = smgr->getParameters();
	const bool ignoredMaterials = parameters->getAttributeAsBool(OBJ_LOADER_IGNORE_MATERIAL_FILES);
	parameters->setAttribute(OBJ_LOADER_IGNORE_MATERIAL_FILES, !materials);
	IAnimatedMesh* mesh;
	{
		CQuietEngine quiet;
		mesh = smgr->getMesh(file);
	}
	parameters->setAttribute(OBJ_LOADER_IGNORE_MATERIAL_FILES, ignoredMaterials);
	file->drop();
	if (!mesh)
		reportRefusedMedia(path, "the model holds no faces the engine can load");
	return mesh;
}

bool readGuardedText(const io::path& path, std::string& text, u32 maxBytes)
{
	std::vector<char> bytes;
	std::string problem;
	if (readRegularFile(path, maxBytes, bytes, problem)
		&& std::find(bytes.begin(), bytes.end(), '\0') != bytes.end())
		problem = "holds a zero byte, so it is not text";
	if (!problem.empty())
	{
		reportRefusedMedia(path, problem);
		return false;
	}
	text.assign(bytes.begin(), bytes.end());
	return true;
}

} // end namespace scene
} // end namespace irr

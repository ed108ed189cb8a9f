/*
 * Builds damaged or odd media files in memory and puts them where a program expects its data. A
 * table pairs each case's name with the file it replaces and the message expected; the same name
 * then selects the recipe for the bytes, and the placing step writes them or creates a folder or
 * pipe instead. Small helpers write BMP, PNG and OBJ content field by field, so that a header can
 * claim what the data does not hold. Random content comes from fixed seeds, so a case has the same
 * bytes on every run.
 */
#include "HostileMedia.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport
{

namespace
{

void le16(std::string& s, unsigned v)
{
	s += char(v & 0xff);
	s += char((v >> 8) & 0xff);
}

// Low half first, each half low byte first: 0x01020304 becomes 04 03 02 01, whatever the byte
// order of the machine.
void le32(std::string& s, unsigned v)
{
	le16(s, v & 0xffff);
	le16(s, v >> 16);
}

void be32(std::string& s, unsigned v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		s += char((v >> shift) & 0xff);
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes with any
// standard library.
std::string randomBytes(size_t n, unsigned seed)
{
	std::mt19937 random(seed);
	std::string s(n, '\0');
	for (char& c : s)
		c = char(random() & 0xff);
	return s;
}

// The length field counts the data alone, while the checksum covers the four type letters and the
// data. That is why the two are joined before crc32 runs.
void pngChunk(std::string& png, const char* type, const std::string& data)
{
	be32(png, unsigned(data.size()));
	const std::string typed = type + data;
	png += typed;
	be32(png, unsigned(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// Three vertices, two texture coordinates, one normal, then the face given.
std::string objWithFace(const std::string& face)
{
	return "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n" + face + "\n";
}

} // namespace

std::vector<std::string> linesWith(const std::string& text, const std::string& what)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line))
		if (line.find(what) != std::string::npos)
			lines.push_back(line);
	return lines;
}

// A file that cannot be opened gives an empty string, the same as an empty file; callers get no
// other sign.
std::string readBytes(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

bool writeBytes(const std::string& path, const std::string& bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
	return bool(out);
}

// Writes the header fields as given and never checks them against `pixels`, so callers can make
// the two disagree. Callers must also pad each pixel row to a multiple of four bytes themselves
// where they want a sound file.
std::string makeBmp(int width, int height, int bpp, int compression, int palette,
	const std::string& pixels, unsigned dataSize)
{
	// The file header takes 14 bytes, the info header 40, and each palette entry 4: with 2 colours
	// the pixels start at 62.
	const unsigned offset = 54 + 4 * unsigned(palette);
	std::string s = "BM";
	le32(s, unsigned(offset + pixels.size()));
	le32(s, 0);
	le32(s, offset);
	le32(s, 40);
	le32(s, unsigned(width));
	le32(s, unsigned(height));
	le16(s, 1);
	le16(s, unsigned(bpp));
	le32(s, unsigned(compression));
	le32(s, dataSize);
	le32(s, 2835);
	le32(s, 2835);
	le32(s, unsigned(palette));
	le32(s, 0);
	// A grey ramp: entry 1 is 0x010101 and entry 255 is 0xffffff, with the fourth byte of each
	// entry zero.
	for (int i = 0; i < palette; ++i)
		le32(s, unsigned(i * 0x010101) & 0xffffff);
	return s + pixels;
}

// One zero row is fed to the compressor again and again, so memory holds that row and the small
// compressed result, never the whole image. At 16384 x 16384 a row is 49153 bytes, and the raw
// data would come to about 805 million bytes.
std::string makeBlackPng(unsigned width, unsigned height)
{
	std::string png = "\x89PNG\r\n\x1a\n";
	std::string header;
	be32(header, width);
	be32(header, height);
	header += std::string("\x08\x02\x00\x00\x00", 5);
	pngChunk(png, "IHDR", header);

	// Rows of zeros (filter byte and pixels) compress about a thousandfold.
	z_stream z;
	// Null allocator fields tell zlib to use its own default allocation functions, and they must
	// be set before deflateInit2.
	std::memset(&z, 0, sizeof(z));
	deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
	std::vector<unsigned char> row(size_t(width) * 3 + 1, 0);
	std::string data;
	std::vector<unsigned char> out(1 << 16);
	// One pass more than there are rows: the last one brings no input and asks deflate to finish,
	// which flushes what it still holds and ends the stream.
	for (unsigned y = 0; y <= height; ++y)
	{
		const bool last = y == height;
		z.next_in = row.data();
		z.avail_in = last ? 0 : uInt(row.size());
		// A completely filled output buffer may mean that more is waiting, so deflate is called
		// again until it leaves some room.
		do
		{
			z.next_out = out.data();
			z.avail_out = uInt(out.size());
			deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
			data.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
		} while (z.avail_out == 0);
	}
	deflateEnd(&z);
	pngChunk(png, "IDAT", data);
	pngChunk(png, "IEND", "");
	return png;
}

// Starts after the two-byte start marker and looks for the first baseline (c0) or progressive (c2)
// frame header. Behind the marker come two length bytes and one precision byte, so height sits at
// offset 5 and width at 7, high byte first: 65500 is stored as ff dc. Without such a header the
// bytes come back unchanged.
std::string jpegClaiming(const std::string& jpeg, unsigned width, unsigned height)
{
	std::string s = jpeg;
	for (size_t i = 2; i + 9 < s.size(); ++i)
		if (static_cast<unsigned char>(s[i]) == 0xff && (static_cast<unsigned char>(s[i + 1]) == 0xc0 || static_cast<unsigned char>(s[i + 1]) == 0xc2))
		{
			s[i + 5] = char(height >> 8);
			s[i + 6] = char(height & 0xff);
			s[i + 7] = char(width >> 8);
			s[i + 8] = char(width & 0xff);
			break;
		}
	return s;
}

// The name of a Bytes case must match a branch in hostileBytes, or the case silently becomes an
// empty file. Folder and Pipe cases need no branch, as their content is never asked for.
std::vector<HostileFile> hostileFiles()
{
	const HostileKind B = HostileKind::Bytes;
	return {
		// Images: each class of fault of the engine's loaders.
		{"bmp_claims_20000", "textures/terrain-grasscol.bmp", B,
			"claims 20000 x 20000 pixels, more than the 8192 x 8192 allowed", true},
		{"bmp_heightmap_0x0", "textures/03heightmap3.bmp", B,
			"claims 0 x 0 pixels; an image has at least 1 x 1", true},
		{"bmp_heightmap_5000", "textures/03heightmap3.bmp", B,
			"more than the 4097 x 4097 allowed", true},
		{"bmp_rle8_random", "textures/terrain-grasscol.bmp", B, "RLE", true},
		{"bmp_rle4_random_named_png", "textures/leaves/PineLeaf.png", B, "RLE", true},
		{"bmp_16bit_odd_width", "textures/terrain-grasscol.bmp", B,
			"16-bit BMP of odd width", true},
		{"bmp_data_short", "textures/terrain-grasscol.bmp", B,
			"needs 50052 bytes of pixel data; it has 100", true},
		{"bmp_palette_short", "textures/OakBark.png", B,
			"uses colour 255 of a palette of 2", true},
		{"bmp_offset_before_header", "textures/AspenBark.png", B,
			"pixel data offset 10 lies outside", true},
		{"jpeg_claims_65500", "skybox/topsa2.jpg", B,
			"claims 65500 x 65500 pixels, more than the 8192 x 8192 allowed", true},
		{"jpeg_truncated", "textures/terrain-texture.jpg", B, "JPEG is damaged", true},
		{"png_claims_16384", "textures/grass.png", B,
			"claims 16384 x 16384 pixels, more than the 8192 x 8192 allowed", true},
		{"png_truncated", "textures/WillowBark.png", B, "the image's data cannot be decoded", true},
		{"random_bytes_image", "textures/lite_earth_texture.jpg", B,
			"not a BMP, PNG or JPEG image", true},
		// The building model.
		{"obj_index_zero", "models/luna-delFixed.obj", B, "vertex index 0 outside", false},
		{"obj_index_before_first", "models/luna-delFixed.obj", B, "vertex index -4 outside", false},
		{"obj_index_past_end", "models/luna-delFixed.obj", B, "vertex index 9 outside", false},
		{"obj_bad_texcoord", "models/luna-delFixed.obj", B,
			"texture coordinate index 5 outside", false},
		{"obj_bad_normal", "models/luna-delFixed.obj", B, "normal index 7 outside", false},
		{"obj_long_index", "models/luna-delFixed.obj", B, "bad vertex index", false},
		{"obj_face_without_corners", "models/luna-delFixed.obj", B, "a face without corners", false},
		{"obj_coordinate_overflow", "models/luna-delFixed.obj", B, "coordinate \"1e39\"", false},
		{"obj_random_bytes", "models/luna-delFixed.obj", B, "OBJ line", false},
		{"obj_zero_byte_in_face", "models/luna-delFixed.obj", B, "bad vertex index \"-\"", false},
		{"obj_lone_carriage_returns", "models/luna-delFixed.obj", B,
			"line 4: vertex index 3 outside the 2 vertices", false},
		// Not files at all.
		{"folder_shader", "shaders/leaves.frag", HostileKind::Folder, "is a folder, not a file", false},
		{"folder_texture", "textures/grass.png", HostileKind::Folder, "is a folder, not a file", false},
		{"folder_model", "models/luna-delFixed.obj", HostileKind::Folder, "is a folder, not a file", false},
		{"folder_music", "deltaring.mp3", HostileKind::Folder, "is a folder, not a file", false},
		{"folder_design", "trees/Oak.xml", HostileKind::Folder, "is a folder, not a file", false},
		{"pipe_shader", "shaders/leaves.vert", HostileKind::Pipe, "is a named pipe, not a file", false},
		{"pipe_heightmap", "textures/03heightmap3.bmp", HostileKind::Pipe,
			"is a named pipe, not a file", false},
		{"pipe_model", "models/luna-delFixed.obj", HostileKind::Pipe, "is a named pipe, not a file", false},
		{"pipe_music", "deltaring.mp3", HostileKind::Pipe, "is a named pipe, not a file", false},
		{"pipe_design", "trees/Aspen.xml", HostileKind::Pipe, "is a named pipe, not a file", false},
		// Odd but sound files: no refusal, and the program copes with them.
		{"sound_heightmap_1x1", "textures/03heightmap3.bmp", B, "", true},
		{"sound_heightmap_2x3", "textures/03heightmap3.bmp", B, "", true},
		{"sound_grass_maps_1x1", "textures/terrain-grasscol.bmp", B, "", true},
		{"sound_grass_density_1x1", "textures/terrain-grassmap2.png", B, "", true},
		{"obj_without_faces", "models/luna-delFixed.obj", B, "the model holds no faces", false},
	};
}

// Picks the recipe by the case's name alone; target, kind and reason play no part. `mediaDir` is
// read just for the cases that alter a real JPEG or PNG. A name without a recipe gives an empty
// string.
std::string hostileBytes(const HostileFile& file, const std::string& mediaDir)
{
	const std::string& n = file.name;
	if (n == "bmp_claims_20000")
		return makeBmp(20000, 20000, 24, 0, 0, "", 0);
	if (n == "bmp_heightmap_0x0")
		return makeBmp(0, 0, 24, 0, 0, "", 0);
	// 5000 lies between the heightmap's limit of 4097 and the general limit of 8192 named in the
	// table, so this case concerns the heightmap's own limit.
	if (n == "bmp_heightmap_5000")
		return makeBmp(5000, 5000, 8, 0, 256, std::string(5000, '\0'), 0);
	if (n == "bmp_rle8_random")
		return makeBmp(64, 64, 8, 1, 256, randomBytes(4096, 8), 4096);
	if (n == "bmp_rle4_random_named_png")
		return makeBmp(64, 64, 4, 2, 16, randomBytes(4096, 4), 4096);
	// A row of 129 two-byte pixels is 258 bytes, padded to 260, so the data is complete and the
	// odd width is what stands out.
	if (n == "bmp_16bit_odd_width")
		return makeBmp(129, 129, 16, 0, 0, std::string(260 * 129, '\x10'), 260 * 129);
	// A row is 387 bytes padded to 388, and 129 rows make the 50052 bytes that the expected
	// message names.
	if (n == "bmp_data_short")
		return makeBmp(129, 129, 24, 0, 0, std::string(100, '\x40'), 0);
	if (n == "bmp_palette_short")
		return makeBmp(4, 4, 8, 0, 2, std::string(16, '\xff'), 16);
	if (n == "bmp_offset_before_header")
	{
		std::string bmp = makeBmp(4, 4, 24, 0, 0, std::string(48, '\x20'), 48);
		// Byte 10 is the lowest byte of the pixel data offset. It held 54 and the bytes above it
		// are zero, so the offset becomes 10, inside the headers.
		bmp[10] = 10; // the palette would have a negative size
		return bmp;
	}
	if (n == "jpeg_claims_65500")
		return jpegClaiming(readBytes(mediaDir + "/skybox/topsa2.jpg"), 65500, 65500);
	if (n == "jpeg_truncated")
	{
		const std::string jpeg = readBytes(mediaDir + "/textures/terrain-texture.jpg");
		return jpeg.substr(0, jpeg.size() / 2);
	}
	if (n == "png_claims_16384")
		return makeBlackPng(16384, 16384);
	if (n == "png_truncated")
	{
		const std::string png = readBytes(mediaDir + "/textures/WillowBark.png");
		return png.substr(0, png.size() / 2);
	}
	if (n == "random_bytes_image")
		return randomBytes(36900, 1);
	// One pixel of three bytes plus one byte of row padding.
	if (n == "sound_heightmap_1x1" || n == "sound_grass_maps_1x1")
		return makeBmp(1, 1, 24, 0, 0, std::string("\x80\x80\x80\x00", 4), 4);
	if (n == "sound_heightmap_2x3")
		return makeBmp(2, 3, 24, 0, 0, std::string(24, '\x60'), 24);
	if (n == "sound_grass_density_1x1")
		return makeBlackPng(1, 1);
	if (n == "obj_without_faces")
		return "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
	if (n == "obj_index_zero")
		return objWithFace("f 0 1 2");
	// Negative indices count back from the latest vertex: with three vertices, -3 is the first, so
	// -4 falls just before it.
	if (n == "obj_index_before_first")
		return objWithFace("f -4 -1 -2");
	if (n == "obj_index_past_end")
		return objWithFace("f 1 2 9");
	if (n == "obj_bad_texcoord")
		return objWithFace("f 1/5 2/1 3/2");
	if (n == "obj_bad_normal")
		return objWithFace("f 1//7 2//1 3//1");
	if (n == "obj_long_index")
		return objWithFace("f 1234567890123456789012345 2 3");
	if (n == "obj_face_without_corners")
		return objWithFace("f");
	// The largest float is about 3.4e38, so 1e39 fits a double but not a float.
	if (n == "obj_coordinate_overflow")
		return "v 1e39 0 0\n" + objWithFace("f 1 2 3");
	// The explicit length of 10 keeps the zero byte and the two characters after it; a plain
	// literal would end at the zero.
	if (n == "obj_zero_byte_in_face") // the loader reads on past the zero
		return objWithFace(std::string("f 1 2 3\0 -", 10));
	if (n == "obj_lone_carriage_returns") // the short first line eats the second
		return "v 1 2\rv 3 4 5\rv 6 7 8\rf 1 2 3\r";
	if (n == "obj_random_bytes")
	{
		// Random lines, each starting like one of the loader's keywords.
		std::mt19937 random(3);
		std::string s;
		const char starts[] = "vfgsmu#";
		for (int line = 0; line < 400; ++line)
		{
			s += starts[random() % 7];
			s += random() % 2 ? ' ' : 'n';
			for (int i = random() % 80; i > 0; --i)
			{
				const char c = char(random() & 0xff);
				// A newline inside the random part would split the line, so it becomes a space and
				// the text keeps exactly 400 lines.
				s += c == '\n' ? ' ' : c;
			}
			s += '\n';
		}
		return s;
	}
	return std::string();
}

// The target's parent folder must already exist under `dir`. `dir` must also be a different folder
// from `mediaDir`: the target is removed before the bytes are made, and jpeg_truncated, for one,
// reads the real file of the same name.
bool placeHostileFile(const HostileFile& file, const std::string& dir, const std::string& mediaDir)
{
	const std::string target = dir + "/" + file.target;
	// mkdir and mkfifo fail when the name is taken, and opening a leftover pipe for writing would
	// block. The result is ignored because a target that was not there is fine; if something could
	// not be removed, the folder and pipe steps report it by failing.
	std::remove(target.c_str());
	switch (file.kind)
	{
	case HostileKind::Bytes:
		return writeBytes(target, hostileBytes(file, mediaDir));
	case HostileKind::Folder:
		return mkdir(target.c_str(), 0755) == 0;
	case HostileKind::Pipe:
		return mkfifo(target.c_str(), 0644) == 0;
	}
	return false;
}

} // namespace testsupport

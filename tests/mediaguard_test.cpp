// The media guard: every hostile file is refused with its reason, every real
// data file and every sound edge case passes and gives exactly what the
// engine's own loader gives.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostileMedia.h"
#include "MediaGuard.h"
#include "NullDevice.h"

using namespace irr;
using namespace testsupport;

namespace
{

const std::string MEDIA = LUNADEL_MEDIA_DIR;

std::vector<char> toVector(const std::string& s)
{
	return std::vector<char>(s.begin(), s.end());
}

bool endsWith(const std::string& s, const std::string& tail)
{
	return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class MediaGuardTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/lunadel-guard-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(pattern));
		dir = pattern;
		device = createQuietNullDevice();
		ASSERT_NE(nullptr, device);
	}

	void TearDown() override
	{
		if (device)
			device->drop();
		std::system(("rm -rf " + dir).c_str());
	}

	//! Pixels of both images, compared one by one.
	static void expectSameImage(video::IImage* expected, video::IImage* actual, const std::string& what)
	{
		ASSERT_NE(nullptr, expected) << what;
		ASSERT_NE(nullptr, actual) << what;
		ASSERT_EQ(expected->getColorFormat(), actual->getColorFormat()) << what;
		ASSERT_EQ(expected->getDimension(), actual->getDimension()) << what;
		const u32 bytes = expected->getImageDataSizeInBytes();
		EXPECT_EQ(0, std::memcmp(expected->lock(), actual->lock(), bytes)) << what;
		expected->unlock();
		actual->unlock();
	}

	std::string dir;
	IrrlichtDevice* device = nullptr;
};

// Each hostile file, put where a data file belongs, is refused by the guard
// that file goes through, with one line naming it and saying why; the odd but
// sound ones of the table pass without a word.
TEST_F(MediaGuardTest, EveryHostileFileIsRefusedWithItsReason)
{
	scene::ISceneManager* smgr = device->getSceneManager();
	video::IVideoDriver* driver = device->getVideoDriver();
	for (const HostileFile& file : hostileFiles())
	{
		// Flat names: one folder serves the whole table.
		std::string flat = file.name + "-" + file.target.substr(file.target.rfind('/') + 1);
		HostileFile here = file;
		here.target = flat;
		ASSERT_TRUE(placeHostileFile(here, dir, MEDIA)) << file.name;
		const std::string path = dir + "/" + flat;

		::testing::internal::CaptureStderr();
		bool refused = false;
		if (endsWith(flat, ".obj"))
			refused = !scene::getGuardedObjMesh(smgr, path.c_str());
		else if (endsWith(flat, ".vert") || endsWith(flat, ".frag"))
		{
			std::string text;
			refused = !scene::readGuardedText(path.c_str(), text);
		}
		else if (endsWith(flat, ".mp3") || endsWith(flat, ".xml"))
		{
			std::string problem;
			refused = !scene::isRegularFile(path.c_str(), &problem);
			scene::reportRefusedMedia(path.c_str(), problem);
		}
		else
		{
			const bool heightMap = file.target.find("heightmap") != std::string::npos;
			video::IImage* image = scene::createGuardedImage(driver, path.c_str(),
				heightMap ? scene::MAX_HEIGHTMAP_SIDE : scene::MAX_IMAGE_SIDE);
			refused = !image;
			if (image)
				image->drop();
		}
		const std::string said = ::testing::internal::GetCapturedStderr();
		if (file.reason.empty())
		{
			EXPECT_FALSE(refused) << file.name;
			EXPECT_EQ("", said) << file.name;
			continue;
		}
		EXPECT_TRUE(refused) << file.name;
		EXPECT_EQ("lunadel: " + path + ": ", said.substr(0, path.size() + 11)) << file.name;
		EXPECT_NE(std::string::npos, said.find(file.reason)) << file.name << ": " << said;
		EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << file.name << ": " << said;
	}
}

// The guard gives back what the engine's own loader makes of every real image.
TEST_F(MediaGuardTest, RealImagesLoadExactlyAsTheEngineLoadsThem)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	for (const char* name : {"textures/03heightmap3.bmp", "textures/terrain-grasscol.bmp",
		     "textures/terrain-grassmap2.png", "textures/grass.png", "textures/OakBark.png",
		     "textures/PineBillboard.png", "textures/leaves/WillowLeaf.png",
		     "textures/terrain-texture.jpg", "textures/grassDetailMap.jpg", "skybox/topsa2.jpg",
		     "skybox/zolsky06_dn.jpg", "textures/lite_earth_texture.jpg"})
	{
		const std::string path = MEDIA + "/" + name;
		video::IImage* engine = driver->createImageFromFile(path.c_str());
		::testing::internal::CaptureStderr();
		video::IImage* guarded = scene::createGuardedImage(driver, path.c_str());
		EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << name;
		expectSameImage(engine, guarded, name);
		if (engine)
			engine->drop();
		if (guarded)
			guarded->drop();
	}
}

// Unusual but sound images pass, right up to the limits, and decode as the
// engine decodes them; one pixel beyond a limit is refused.
TEST_F(MediaGuardTest, SoundEdgeCasesPassUpToTheLimits)
{
	// A 3 x 2 picture at 8 bits: rows of 3 bytes padded to 4.
	const std::string rows8 = std::string("\x01\x02\x03\x00\x03\x02\x01\x00", 8);
	// The same picture in RLE8: runs of one, end of line, end of bitmap.
	const std::string rle8 = std::string("\x01\x01\x01\x02\x01\x03\x00\x00"
					     "\x01\x03\x01\x02\x01\x01\x00\x01",
		16);
	const struct
	{
		const char* what;
		std::string bytes;
		u32 maxSide;
		bool passes;
	} cases[] = {
		{"1 x 1 at 24 bits", makeBmp(1, 1, 24, 0, 0, std::string(4, '\x7f'), 4), 8192, true},
		{"8192 x 1 at 8 bits", makeBmp(8192, 1, 8, 0, 256, std::string(8192, '\x05'), 0), 8192, true},
		{"8193 x 1 at 8 bits", makeBmp(8193, 1, 8, 0, 256, std::string(8196, '\x05'), 0), 8192, false},
		{"heightmap 4097 x 1", makeBmp(4097, 1, 8, 0, 256, std::string(4100, '\x05'), 0), 4097, true},
		{"heightmap 4098 x 1", makeBmp(4098, 1, 8, 0, 256, std::string(4100, '\x05'), 0), 4097, false},
		{"palette of 4 for indices up to 3", makeBmp(3, 2, 8, 0, 4, rows8, 8), 8192, true},
		{"palette of 3 for an index 3", makeBmp(3, 2, 8, 0, 3, rows8, 8), 8192, false},
		{"RLE8 covering every pixel", makeBmp(3, 2, 8, 1, 256, rle8, 16), 8192, true},
		{"RLE8 without its end mark", makeBmp(3, 2, 8, 1, 256, rle8.substr(0, 6), 6), 8192, false},
		{"16 bits at even width", makeBmp(2, 2, 16, 0, 0, std::string(8, '\x21'), 8), 8192, true},
		{"no stated data size", makeBmp(2, 2, 24, 0, 0, std::string(16, '\x21'), 0), 8192, true},
		{"PNG 1 x 1", makeBlackPng(1, 1), 8192, true},
		{"PNG 8192 x 1", makeBlackPng(8192, 1), 8192, true},
		{"PNG 1 x 8193", makeBlackPng(1, 8193), 8192, false},
		{"JPEG 0 x 0", jpegClaiming(readBytes(MEDIA + "/skybox/topsa2.jpg"), 0, 0), 8192, false},
	};
	for (const auto& c : cases)
	{
		const std::string hazard = scene::findImageHazard(toVector(c.bytes), c.maxSide);
		EXPECT_EQ(c.passes, hazard.empty()) << c.what << ": " << hazard;
	}

	// The RLE picture that passes is the very picture stored plainly.
	video::IVideoDriver* driver = device->getVideoDriver();
	writeBytes(dir + "/plain.bmp", makeBmp(3, 2, 8, 0, 256, rows8, 8));
	writeBytes(dir + "/rle.bmp", makeBmp(3, 2, 8, 1, 256, rle8, 16));
	video::IImage* plain = scene::createGuardedImage(driver, (dir + "/plain.bmp").c_str());
	video::IImage* rle = scene::createGuardedImage(driver, (dir + "/rle.bmp").c_str());
	expectSameImage(plain, rle, "RLE8 against plain 8-bit");
	if (plain)
		plain->drop();
	if (rle)
		rle->drop();
}

//! Every vertex and index of two meshes.
void expectSameMesh(scene::IMesh* expected, scene::IMesh* actual, const std::string& what)
{
	ASSERT_NE(nullptr, expected) << what;
	ASSERT_NE(nullptr, actual) << what;
	ASSERT_EQ(expected->getMeshBufferCount(), actual->getMeshBufferCount()) << what;
	for (u32 b = 0; b < expected->getMeshBufferCount(); ++b)
	{
		scene::IMeshBuffer* e = expected->getMeshBuffer(b);
		scene::IMeshBuffer* a = actual->getMeshBuffer(b);
		ASSERT_EQ(e->getVertexCount(), a->getVertexCount()) << what;
		ASSERT_EQ(e->getIndexCount(), a->getIndexCount()) << what;
		const video::S3DVertex* ev = static_cast<const video::S3DVertex*>(e->getVertices());
		const video::S3DVertex* av = static_cast<const video::S3DVertex*>(a->getVertices());
		for (u32 v = 0; v < e->getVertexCount(); ++v)
		{
			EXPECT_EQ(ev[v].Pos, av[v].Pos) << what << " vertex " << v;
			EXPECT_EQ(ev[v].Normal, av[v].Normal) << what << " vertex " << v;
			EXPECT_EQ(ev[v].TCoords, av[v].TCoords) << what << " vertex " << v;
			EXPECT_EQ(ev[v].Color, av[v].Color) << what << " vertex " << v;
		}
		EXPECT_EQ(0, std::memcmp(e->getIndices(), a->getIndices(), e->getIndexCount() * 2)) << what;
	}
}

// The building, and sound models with unusual but valid faces, come out of
// the guard exactly as the engine's loader makes them from the file.
TEST_F(MediaGuardTest, ValidModelsGiveTheEnginesMeshVertexForVertex)
{
	writeBytes(dir + "/valid.obj",
		"# negative, mixed and full references, a quad, CRLF line ends and no final break\r\n"
		"v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
		"g part\ns off\nf 1/1/1 2/2/1 3/1/1 4/2/1\nf -1 -2 -3\nf 1//1 3//1 4//1\n"
		"usemtl none\nf 2/2 3/1 4/2");
	for (const std::string& path : {MEDIA + "/models/luna-delFixed.obj", dir + "/valid.obj"})
	{
		// Two devices, so that neither mesh comes from the other's cache.
		IrrlichtDevice* engineDevice = createQuietNullDevice();
		scene::IAnimatedMesh* engine = engineDevice->getSceneManager()->getMesh(path.c_str());
		::testing::internal::CaptureStderr();
		scene::IAnimatedMesh* guarded = scene::getGuardedObjMesh(device->getSceneManager(), path.c_str());
		EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << path;
		ASSERT_NE(nullptr, engine) << path;
		ASSERT_NE(nullptr, guarded) << path;
		expectSameMesh(engine->getMesh(0), guarded->getMesh(0), path);
		engineDevice->drop();
	}
}

// A refused file is reported once, however many parts of the scene ask.
TEST_F(MediaGuardTest, EachRefusedFileIsReportedOnce)
{
	const std::string path = dir + "/missing.png";
	video::IVideoDriver* driver = device->getVideoDriver();
	::testing::internal::CaptureStderr();
	EXPECT_EQ(nullptr, scene::getGuardedTexture(driver, path.c_str()));
	EXPECT_EQ(nullptr, scene::createGuardedImage(driver, path.c_str()));
	EXPECT_EQ("lunadel: " + path + ": not found; going on without it\n",
		::testing::internal::GetCapturedStderr());
	ASSERT_FALSE(scene::getRefusedMedia().empty());
	EXPECT_EQ(path, scene::getRefusedMedia().back());
}

} // namespace

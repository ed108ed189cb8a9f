// Hands arbitrary bytes to the media guard as an image and as a model, and
// whatever it lets through to the engine's own loaders. A crash, a sanitizer
// report, or an image that is not what the guard allowed is a finding: the
// engine must never see bytes it cannot read.

#include <irrlicht.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzDevice.h"
#include "MediaGuard.h"

using namespace irr;

namespace
{

IrrlichtDevice* getDevice()
{
	static IrrlichtDevice* const device = [] {
		IrrlichtDevice* made = fuzzDevice();
		// As the guard loads models: their material files are not read.
		if (made)
			made->getSceneManager()->getParameters()->setAttribute(
				scene::OBJ_LOADER_IGNORE_MATERIAL_FILES, true);
		return made;
	}();
	return device;
}

//! Small limits keep every accepted image cheap to decode.
const u32 FUZZ_MAX_SIDE = 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	IrrlichtDevice* device = getDevice();
	if (!device)
		return 0;
	std::vector<char> bytes(data, data + size);

	if (scene::findImageHazard(bytes, FUZZ_MAX_SIDE).empty())
	{
		// Named .bmp so that the engine tries its BMP loader first, as it
		// would for the heightmap, then goes by content.
		io::IReadFile* file = scene::createMemoryFile(bytes, "fuzz.bmp");
		video::IImage* image = device->getVideoDriver()->createImageFromFile(file);
		file->drop();
		if (image)
		{
			const core::dimension2du size = image->getDimension();
			if (size.Width < 1 || size.Height < 1 || size.Width > FUZZ_MAX_SIDE
				|| size.Height > FUZZ_MAX_SIDE)
			{
				std::fprintf(stderr, "media-guard-fuzzer: %u x %u image let through\n",
					size.Width, size.Height);
				std::abort();
			}
			image->drop();
		}
	}

	if (size > 0 && bytes.back() == '\n' && scene::findObjHazard(bytes).empty())
	{
		io::IReadFile* file = scene::createMemoryFile(bytes, "fuzz.obj");
		scene::IAnimatedMesh* mesh = device->getSceneManager()->getMesh(file);
		file->drop();
		if (mesh)
			device->getSceneManager()->getMeshCache()->removeMesh(mesh);
	}
	return 0;
}

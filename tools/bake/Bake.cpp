/*
 * Bakes all the program's files through one BakeTarget, using an engine device without a window,
 * while a second thread composes and encodes the music. The target's image, file and text calls
 * all end in record, which lists what was written or clears the shared success flag. A failed
 * write does not stop the later steps; it only makes the final result false.
 */
#include "Bake.h"

#include <irrlicht.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include "Landscape.h"
#include "Music.h"
#include "SafeOutput.h"

using namespace irr;

namespace bake
{

BakeTarget::BakeTarget(video::IVideoDriver* driver, const std::string& outDir)
	: Driver(driver), OutDir(outDir)
{
	// The error message joins folder and name directly and needs the slash. An empty folder stays
	// empty, since a lone slash would mean the root.
	if (!OutDir.empty() && OutDir.back() != '/')
		OutDir += '/';
}

std::string BakeTarget::path(const std::string& relative)
{
	const std::filesystem::path full = std::filesystem::path(OutDir) / relative;
	std::error_code error;
	// With an error code this does not throw; a missing folder shows up when the file itself
	// cannot be written.
	std::filesystem::create_directories(full.parent_path(), error);
	return full.string();
}

void BakeTarget::record(const std::string& relative, bool ok)
{
	if (ok)
		Written.push_back(relative);
	else
	{
		std::fprintf(stderr, "lunadel-bake: cannot write %s%s\n", OutDir.c_str(), relative.c_str());
		Ok = false;
	}
}

void BakeTarget::image(const Raster& raster, const std::string& relative, ImageKind kind,
	int jpegQuality)
{
	record(relative, writeImage(Driver, raster, path(relative), kind, jpegQuality));
}

void BakeTarget::file(const std::string& relative, const std::vector<unsigned char>& bytes)
{
	std::string why;
	const bool ok = lunadel::output::writeFileWhole(path(relative), std::string(bytes.begin(), bytes.end()), why);
	if (!ok)
		std::fprintf(stderr, "lunadel-bake: %s\n", why.c_str());
	record(relative, ok);
}

void BakeTarget::text(const std::string& relative, const std::string& contents)
{
	file(relative, std::vector<unsigned char>(contents.begin(), contents.end()));
}

bool bakeAll(const std::string& outDir, std::vector<std::string>* written)
{
	// The null device gives the engine's image writers without a window.
	SIrrlichtCreationParameters parameters;
	parameters.DriverType = video::EDT_NULL;
	parameters.LoggingLevel = ELL_WARNING;
	IrrlichtDevice* device = createDeviceEx(parameters);
	if (!device)
		return false;

	// The music takes as long as all the pictures together and needs no engine.
	std::future<std::vector<unsigned char>> music =
		std::async(std::launch::async, [] { return encodeMp3(composeMusic()); });

	BakeTarget target(device->getVideoDriver(), outDir);
	const Landscape land;
	bakeTerrain(target, land);
	bakeSkyBox(target);
	bakeBuilding(target);
	bakeGrass(target, land);
	bakeTreeTextures(target);
	bakeMusic(target, music.get());

	// The driver belongs to the device, so every image must be written before this drop.
	// Afterwards only the target's list and flag are read.
	device->drop();
	if (written)
		*written = target.written();
	return target.ok();
}

} // namespace bake

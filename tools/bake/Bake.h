#pragma once

#include <string>
#include <vector>

#include "Raster.h"

namespace bake
{

class Landscape;

//! Where the files go and what has been written so far.
class BakeTarget
{
public:
	BakeTarget(irr::video::IVideoDriver* driver, const std::string& outDir);

	irr::video::IVideoDriver* driver() const { return Driver; }
	//! Full path of a file given relative to the output folder; makes its folder.
	std::string path(const std::string& relative);
	void image(const Raster& raster, const std::string& relative, ImageKind kind,
		int jpegQuality = 90);
	void file(const std::string& relative, const std::vector<unsigned char>& bytes);
	void text(const std::string& relative, const std::string& contents);

	bool ok() const { return Ok; }
	const std::vector<std::string>& written() const { return Written; }

private:
	void record(const std::string& relative, bool ok);

	irr::video::IVideoDriver* Driver;
	std::string OutDir;
	bool Ok = true;
	std::vector<std::string> Written;
};

struct Rgba;
//! The terrain colour texture's colour at a world position.
Rgba groundColour(const Landscape& land, float x, float z);

//! A grass blade's mean colour in the grass atlas.
Rgba bladeColour();

void bakeTerrain(BakeTarget& target, const Landscape& land);
void bakeSkyBox(BakeTarget& target);
void bakeBuilding(BakeTarget& target);
void bakeGrass(BakeTarget& target, const Landscape& land);
void bakeTreeTextures(BakeTarget& target);
//! Writes the music that encodeMp3 (composeMusic ()) made.
void bakeMusic(BakeTarget& target, const std::vector<unsigned char>& mp3);

//! Bakes every file into outDir (relative paths as the program opens them).
//! Returns false when a file could not be written; written lists the files.
bool bakeAll(const std::string& outDir, std::vector<std::string>* written = nullptr);

} // namespace bake

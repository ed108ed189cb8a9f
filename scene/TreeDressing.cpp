#include "TreeDressing.h"
#include "RegularFile.h"

#include <sys/stat.h>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "ScreenDither.h"

#include <string>
#include <vector>

namespace irr
{
namespace scene
{

namespace
{

//! Larger than any program of ours by far.
const size_t MAX_PROGRAM_BYTES = 1 << 20;

} // namespace

STreeDressing getTreeDressing(video::ITexture* bark, video::ITexture* leaf, s32 leafMaterialType,
	bool leafShading, const core::vector3df& lightDir)
{
	STreeDressing dressing;
	dressing.BarkTexture = bark;
	dressing.LeafTexture = leaf;
	dressing.LeafShading = leafShading;
	dressing.LightDir = lightDir;
	dressing.LightDir.normalize();
	dressing.LeafMaterialType = leafMaterialType;
	return dressing;
}

void dressTree(CTreeSceneNode* tree, const STreeDressing& dressing)
{
	if (!tree)
		return;

	// A design without leaves (its file missing, say) gets only its bark.
	CBillboardGroupSceneNode* leaves = tree->getLeafNode();
	if (leaves)
	{
		video::SMaterialLayer& layer = leaves->getMaterial(0).TextureLayer[0];
		layer.AnisotropicFilter = dressing.LeafAnisotropy;
		layer.BilinearFilter = false;
		leaves->setMaterialTexture(0, dressing.LeafTexture);
	}

	tree->setMaterialTexture(0, dressing.BarkTexture);

	if (leaves)
	{
		if (dressing.LeafShading)
			leaves->applyVertexShadows(dressing.LightDir, dressing.LightIntensity, dressing.LightAmbient);
		leaves->setMaterialType((video::E_MATERIAL_TYPE)dressing.LeafMaterialType);
	}
}

s32 addLeafShaderMaterial(video::IVideoDriver* driver, const io::path& vertexProgram,
	const io::path& pixelProgram)
{
	video::IGPUProgrammingServices* gpu = driver ? driver->getGPUProgrammingServices() : nullptr;
	s32 type = -1;
	if (gpu && isPlainFile(vertexProgram.c_str()) && isPlainFile(pixelProgram.c_str()))
		type = gpu->addHighLevelShaderMaterialFromFiles(
			vertexProgram, "main", video::EVST_VS_2_0,
			pixelProgram, "main", video::EPST_PS_2_0,
			nullptr, video::EMT_TRANSPARENT_ALPHA_CHANNEL, 0);
	if (type >= 0)
	{
		// The dithering twin needs the programs' text; one that cannot be
		// read again leaves the leaves to the stipple in the band.
		std::vector<char> vertex, pixel;
		if (readPlainFile(vertexProgram.c_str(), MAX_PROGRAM_BYTES, vertex).Kind == EFC_REGULAR
			&& readPlainFile(pixelProgram.c_str(), MAX_PROGRAM_BYTES, pixel).Kind == EFC_REGULAR)
			addScreenDitherTwin(driver, type, std::string(vertex.begin(), vertex.end()).c_str(),
				std::string(pixel.begin(), pixel.end()).c_str(), video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	}
	return type >= 0 ? type : (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL;
}

s32 addLeafShaderMaterialFromText(video::IVideoDriver* driver, const c8* vertexProgram,
	const c8* pixelProgram)
{
	video::IGPUProgrammingServices* gpu = driver ? driver->getGPUProgrammingServices() : nullptr;
	s32 type = -1;
	if (gpu && vertexProgram && pixelProgram)
		type = gpu->addHighLevelShaderMaterial(
			vertexProgram, "main", video::EVST_VS_2_0,
			pixelProgram, "main", video::EPST_PS_2_0,
			nullptr, video::EMT_TRANSPARENT_ALPHA_CHANNEL, 0);
	// The same leaves through the smooth switches' pattern, for trees in
	// the band.
	if (type >= 0)
		addScreenDitherTwin(driver, type, vertexProgram, pixelProgram, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	return type >= 0 ? type : (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL;
}

} // end namespace scene
} // end namespace irr

#include "TreeDressing.h"
#include "RegularFile.h"

#include <sys/stat.h>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"

namespace irr
{
namespace scene
{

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
	return type >= 0 ? type : (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL;
}

} // end namespace scene
} // end namespace irr

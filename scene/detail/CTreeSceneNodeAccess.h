#ifndef LUNADEL_CTREESCENENODEACCESS_H
#define LUNADEL_CTREESCENENODEACCESS_H

#include "CTreeSceneNode.h"

namespace irr
{
namespace scene
{

//! The tree node's inner steps and state, for the library's own planter and
//! forest cells and for the tests. Not installed: a program that puts trees
//! into its scene needs none of it.
struct CTreeSceneNodeAccess
{
	static f64 getDistanceSQ(const CTreeSceneNode* node) { return (node->*&Open::getDistanceSQ)(); }
	static const CMeshBuffer<video::S3DVertex>& getBillboardMeshBuffer(const CTreeSceneNode* node)
	{
		return (node->*&Open::getBillboardMeshBuffer)();
	}
	static const video::SMaterial& getBillboardMaterial(const CTreeSceneNode* node)
	{
		return (node->*&Open::getBillboardMaterial)();
	}
	static const CMeshBuffer<video::S3DVertex>* getHighLODMeshBuffer(const CTreeSceneNode* node)
	{
		return (node->*&Open::getHighLODMeshBuffer)();
	}
	static const CMeshBuffer<video::S3DVertex>* getMidLODMeshBuffer(const CTreeSceneNode* node)
	{
		return (node->*&Open::getMidLODMeshBuffer)();
	}
	static const IMeshBuffer* getLastDrawnMeshBuffer(const CTreeSceneNode* node)
	{
		return (node->*&Open::getLastDrawnMeshBuffer)();
	}

	static void releaseLeafQuads(CTreeSceneNode* node) { (node->*&Open::releaseLeafQuads)(); }
	static void setupWithoutLeaves(CTreeSceneNode* node, const STreeMesh* highLOD, const STreeMesh* midLOD,
		video::ITexture* billboardTexture)
	{
		(node->*&Open::setupWithoutLeaves)(highLOD, midLOD, billboardTexture);
	}
	static void fillLeaves(CTreeSceneNode* node, const STreeMesh* highLOD) { (node->*&Open::fillLeaves)(highLOD); }
	static void shareLeaves(CTreeSceneNode* node, const CTreeSceneNode* other)
	{
		(node->*&Open::shareLeaves)(other);
	}
	static void holdWind(CTreeSceneNode* node, IWindGenerator* wind) { (node->*&Open::holdWind)(wind); }
	static void prepareSway(CTreeSceneNode* node) { (node->*&Open::prepareSway)(); }
	static bool holdsMeshes(const CTreeSceneNode* node) { return (node->*&Open::holdsMeshes)(); }
	static bool hasTree(const CTreeSceneNode* node) { return (node->*&Open::hasTree)(); }
	static bool holdsBentMeshes(const CTreeSceneNode* node) { return (node->*&Open::holdsBentMeshes)(); }
	static void waitForRegrow(CTreeSceneNode* node) { (node->*&Open::waitForRegrow)(); }
	static u32 getRegrownAheadCount() { return Open::getRegrownAheadCount(); }
	static u32 getRegrownAtOnceCount() { return Open::getRegrownAtOnceCount(); }
	static f64 getMeshlessDistance(const CTreeSceneNode* node) { return (node->*&Open::getMeshlessDistance)(); }

private:
	// Never made: it only names the node's protected members as public
	// ones, so that pointers to them can be taken and applied to any node.
	struct Open : CTreeSceneNode
	{
		using CTreeSceneNode::fillLeaves;
		using CTreeSceneNode::getBillboardMaterial;
		using CTreeSceneNode::getBillboardMeshBuffer;
		using CTreeSceneNode::getDistanceSQ;
		using CTreeSceneNode::getHighLODMeshBuffer;
		using CTreeSceneNode::getLastDrawnMeshBuffer;
		using CTreeSceneNode::getMeshlessDistance;
		using CTreeSceneNode::getMidLODMeshBuffer;
		using CTreeSceneNode::getRegrownAheadCount;
		using CTreeSceneNode::getRegrownAtOnceCount;
		using CTreeSceneNode::hasTree;
		using CTreeSceneNode::holdsBentMeshes;
		using CTreeSceneNode::holdsMeshes;
		using CTreeSceneNode::holdWind;
		using CTreeSceneNode::prepareSway;
		using CTreeSceneNode::releaseLeafQuads;
		using CTreeSceneNode::setupWithoutLeaves;
		using CTreeSceneNode::shareLeaves;
		using CTreeSceneNode::waitForRegrow;
	};
};

} // end namespace scene
} // end namespace irr

#endif

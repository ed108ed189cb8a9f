#ifndef LUNADEL_CTREESCENENODE_H
#define LUNADEL_CTREESCENENODE_H

#include <irrlicht.h>

#include "STreeMesh.h"

namespace irr
{
namespace scene
{

class CBillboardGroupSceneNode;
class CTreeGenerator;
class IWindGenerator;

//! One generated tree, drawn at three levels of detail by camera distance:
//! the full branch mesh with leaves, a cheaper branch mesh with leaves, and
//! beyond that a single upright impostor quad without leaves.
class CTreeSceneNode : public ISceneNode
{
public:
	//! The node type, so that trees can be found among other nodes.
	static constexpr ESCENE_NODE_TYPE TYPE = static_cast<ESCENE_NODE_TYPE>(MAKE_IRR_ID('l', 't', 'r', 'e'));

	//! Which level of detail the last render drew.
	enum E_TREE_BAND
	{
		ETB_NONE = 0,
		ETB_NEAR,
		ETB_MID,
		ETB_IMPOSTOR
	};

	CTreeSceneNode(ISceneNode* parent, ISceneManager* mgr, s32 id,
		const core::vector3df& position = core::vector3df(0, 0, 0),
		const core::vector3df& rotation = core::vector3df(0, 0, 0),
		const core::vector3df& scale = core::vector3df(1, 1, 1));

	virtual ~CTreeSceneNode();

	//! Takes the branch meshes of both trees and the leaves of the first.
	//! Both meshes must be given. Replaces any earlier tree.
	void setup(const STreeMesh* highLOD, const STreeMesh* midLOD, video::ITexture* billboardTexture);

	//! Grows the full and the mid-distance tree from one seed.
	void setup(CTreeGenerator* generator, s32 seed, video::ITexture* billboardTexture);

	//! Distances beyond the tree's own size at which the mid mesh and the
	//! impostor take over.
	void setDistances(f32 midRange, f32 farRange);

	//! The leaf group, or null when the tree has no leaves.
	CBillboardGroupSceneNode* getLeafNode();

	s32 getVertexCount() const;

	//! Lets the tree move in the wind: the trunk bends from the ground up,
	//! branches the more the higher and farther out they are, the leaves
	//! flutter on top, all from the wind at the tree's place and the scene
	//! time; the far picture leans with the crown. The node grabs the
	//! generator; null (the default) keeps the tree still, drawn exactly as
	//! without this call.
	void setWind(IWindGenerator* wind);
	IWindGenerator* getWind() const { return Wind; }

	virtual ESCENE_NODE_TYPE getType() const { return TYPE; }
	virtual void OnAnimate(u32 timeMs);
	virtual void OnRegisterSceneNode();
	virtual void render();
	virtual const core::aabbox3df& getBoundingBox() const;
	virtual video::SMaterial& getMaterial(u32 i);
	virtual u32 getMaterialCount() const;

	//! For tests and tools.
	E_TREE_BAND getLastBand() const { return LastBand; }
	//! The branch mesh the last render drew (the bent copy in the wind).
	const IMeshBuffer* getLastDrawnMeshBuffer() const { return LastDrawn; }
	f64 getDistanceSQ() const { return DistSQ; }
	f32 getSize() const { return Size; }
	const CMeshBuffer<video::S3DVertex>& getBillboardMeshBuffer() const { return BillboardMeshBuffer; }
	const video::SMaterial& getBillboardMaterial() const { return BillboardMaterial; }

private:
	//! A branch mesh as it stands and its copy bent by the wind, with each
	//! vertex's shares of the trunk's and the branches' bends.
	struct SSwayMesh
	{
		SSwayMesh() : Rest(0), BentStep(0xffffffff) {}
		const CMeshBuffer<video::S3DVertex>* Rest;
		CMeshBuffer<video::S3DVertex> Bent;
		core::array<core::vector2df> Weights;
		u32 BentStep;
	};

	void updateBillboard();
	void prepareSway();
	void prepareSwayMesh(SSwayMesh& mesh, const CMeshBuffer<video::S3DVertex>* rest);
	static void releaseSwayMesh(SSwayMesh& mesh);
	core::vector2df swayWeights(const core::vector3df& local) const;
	const IMeshBuffer* swayedMesh(SSwayMesh& mesh);

	video::SMaterial TreeMaterial;
	video::SMaterial BillboardMaterial;
	f32 MidRange;
	f32 FarRange;
	f32 Size;
	CBillboardGroupSceneNode* LeafNode;
	CMeshBuffer<video::S3DVertex>* HighLODMeshBuffer;
	CMeshBuffer<video::S3DVertex>* MidLODMeshBuffer;
	CMeshBuffer<video::S3DVertex> BillboardMeshBuffer;
	f64 DistSQ;
	core::vector3df LastViewVec;

	E_TREE_BAND LastBand;
	const IMeshBuffer* LastDrawn;
	//! Culling box of a node that has no tree yet.
	core::aabbox3df EmptyBox;

	// In the wind: the bends are worked out once per sway step of scene time.
	IWindGenerator* Wind;
	SSwayMesh SwayHigh;
	SSwayMesh SwayMid;
	f32 SwayHeight;		//!< local height of the crown's top
	f32 SwayReach;		//!< local distance of the farthest branch from the trunk
	u32 SwayStep;
	core::vector3df TrunkBend;	//!< local offset of the top of the trunk
	core::vector3df BranchBend;	//!< local offset of an outermost tip, besides the trunk's
	core::vector3df ImpostorLean;	//!< world offset of the far picture's top
	core::vector3df ImpostorTop[2];	//!< top corners of the far picture, still
	core::aabbox3df SwayBox;
};

} // end namespace scene
} // end namespace irr

#endif

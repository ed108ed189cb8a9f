#ifndef LUNADEL_CIMPOSTORBATCHSCENENODE_H
#define LUNADEL_CIMPOSTORBATCHSCENENODE_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! Draws the far pictures of many trees together: one draw call for all
//! quads of one material (one design's picture), back to front, as the
//! scene manager would have drawn them one by one among the transparent
//! nodes. Trees hand in their quads while they register; the batch
//! registers itself with the first quad of a frame and empties when drawn.
//!
//! There is one batch per scene manager, shared by its trees, which hold
//! references on it. It is not part of the scene graph.
class CImpostorBatchSceneNode : public ISceneNode
{
public:
	//! The batch of this scene manager, made when first asked for. The
	//! caller gets a reference of its own and drops it when done.
	static CImpostorBatchSceneNode* grabBatch(ISceneManager* manager);

	virtual ~CImpostorBatchSceneNode();

	//! Adds one quad (four world-space corners, drawn as triangles 2-1-0 and
	//! 0-3-2) with the material it is drawn with, at squared distance
	//! `distanceSQ` from the camera, which orders it among the other quads.
	//! `stamp` is the caller's memory of the last frame it added to; a
	//! second add in the same frame is ignored. `groupHint` is the caller's
	//! memory of the group its material went to: 0 at first and whenever
	//! the material has changed since the last add.
	void addQuad(const video::SMaterial& material, const video::S3DVertex* corners,
		f32 distanceSQ, u32& stamp, u32& groupHint);

	//! Number of quads waiting to be drawn, and of their materials.
	u32 getQuadCount() const;
	u32 getGroupCount() const;

	virtual void OnRegisterSceneNode();
	virtual void render();
	virtual const core::aabbox3df& getBoundingBox() const;
	virtual u32 getMaterialCount() const;

private:
	CImpostorBatchSceneNode(ISceneManager* manager);

	struct SQuad
	{
		f32 DistanceSQ;
		u32 FirstVertex;

		bool operator<(const SQuad& other) const { return DistanceSQ > other.DistanceSQ; }
	};

	//! All quads of one material.
	struct SGroup
	{
		video::SMaterial Material;
		core::array<video::S3DVertex> Vertices;
		core::array<SQuad> Quads;
		core::array<u32> Indices;
	};

	SGroup* groupFor(const video::SMaterial& material);
	void clearQuads();

	//! Groups live as long as the batch, so that their arrays keep the room
	//! they grew to and a frame allocates nothing.
	core::array<SGroup*> Groups;
	//! The groups with quads, in drawing order.
	core::array<SGroup*> Order;
	u32 LastGroup;
	u32 Frame;
	bool Registered;
	f32 FarthestSQ;
	f32 LastFarthestSQ;
	core::aabbox3df Box;
};

} // end namespace scene
} // end namespace irr

#endif

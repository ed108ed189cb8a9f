#ifndef LUNADEL_STREEMESH_H
#define LUNADEL_STREEMESH_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! One leaf of a generated tree, in the tree's own coordinates.
struct STreeLeaf
{
	STreeLeaf()
		: Position(0, 0, 0), Color(255, 255, 255, 255), Axis(0, 0, 0), HasAxis(false), Size(0, 0), Roll(0)
	{
	}

	core::vector3df Position;
	video::SColor Color;  //!< opaque white until a leaf rule colours it
	core::vector3df Axis; //!< unit axis the leaf turns about; zero without one
	bool HasAxis;
	core::dimension2df Size;
	f32 Roll; //!< degrees
};

//! The result of one tree generation: the branch mesh and the leaves.
struct STreeMesh : public IReferenceCounted
{
	STreeMesh()
		: MeshBuffer(nullptr)
	{
	}

	~STreeMesh() override
	{
		if (MeshBuffer)
			MeshBuffer->drop();
	}

	// A copy would drop the buffer once more than it grabbed it.
	STreeMesh(const STreeMesh&) = delete;
	STreeMesh& operator=(const STreeMesh&) = delete;

	//! Holds `mb` (one reference of its own) in place of the buffer before;
	//! null leaves the tree without a buffer.
	void setMeshBuffer(CMeshBuffer<video::S3DVertex>* mb)
	{
		if (mb)
			mb->grab();
		if (MeshBuffer)
			MeshBuffer->drop();
		MeshBuffer = mb;
	}

	CMeshBuffer<video::S3DVertex>* MeshBuffer;
	core::array<STreeLeaf> Leaves;
};

} // end namespace scene
} // end namespace irr

#endif

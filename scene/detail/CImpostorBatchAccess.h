#ifndef LUNADEL_CIMPOSTORBATCHACCESS_H
#define LUNADEL_CIMPOSTORBATCHACCESS_H

#include "CImpostorBatchSceneNode.h"

namespace irr
{
namespace scene
{

//! How a tree hands its far picture to the batch. Not installed: only the
//! library's tree nodes add quads.
struct CImpostorBatchAccess
{
	static void addQuad(CImpostorBatchSceneNode* batch, const video::SMaterial& material,
		const core::vector3df* corners, f32 distanceSQ, u32& stamp, u32& groupHint)
	{
		using AddQuad = void (CImpostorBatchSceneNode::*)(const video::SMaterial&, const core::vector3df*, f32, u32&, u32&);
		(batch->*static_cast<AddQuad>(&Open::addQuad))(material, corners, distanceSQ, stamp, groupHint);
	}

	//! The same for cell `cell` of a texture of `cells` pictures side by
	//! side, in row `row` of `rows`, and that share of the next row's.
	static void addQuad(CImpostorBatchSceneNode* batch, const video::SMaterial& material,
		const core::vector3df* corners, f32 distanceSQ, u32& stamp, u32& groupHint, u32 cell, u32 cells, u32 row = 0,
		u32 rows = 1, f32 nextRowShare = 0.0f)
	{
		using AddCellQuad = void (CImpostorBatchSceneNode::*)(const video::SMaterial&, const core::vector3df*, f32,
			u32&, u32&, u32, u32, u32, u32, f32);
		(batch->*static_cast<AddCellQuad>(&Open::addQuad))(
			material, corners, distanceSQ, stamp, groupHint, cell, cells, row, rows, nextRowShare);
	}

private:
	// Never made: it only names the batch's protected call as a public
	// one, so that a pointer to it can be taken and applied to any batch.
	struct Open : CImpostorBatchSceneNode
	{
		using CImpostorBatchSceneNode::addQuad;
	};
};

} // end namespace scene
} // end namespace irr

#endif

#ifndef LUNADEL_TREELEAFDRAWS_H
#define LUNADEL_TREELEAFDRAWS_H

// The leaves of one leaf rule on one branch, made many at a time. Part of the
// tree generator, not of its interface.

#include "CTreeGenerator.h"

namespace irr
{
namespace scene
{
namespace treegen
{

//! A leaf rule's ten draws per leaf, in their order: width, height, scale,
//! position, roll, anchor, then red, green, blue and alpha.
struct SLeafDraws
{
	enum
	{
		FLOATS = 6,
		INTS = 4,
		DRAWS = FLOATS + INTS
	};

	explicit SLeafDraws(const CTreeGenerator::SLeaf& rule);

	//! Per draw: an interval to draw from (else the fixed value is taken).
	bool Drawn[DRAWS];
	//! The interval as getRandomFloat takes it; for the integers, their
	//! bounds as floats.
	f32 Min[DRAWS];
	f32 Max[DRAWS];
	f32 FixedFloat[FLOATS];
	s32 FixedInt[INTS];
	s32 IntMin[INTS];
	s32 IntMax[INTS];
	core::vector3df Axis;
	bool HasAxis;
};

//! Where one branch's leaves go.
struct SLeafTarget
{
	const core::matrix4* Transform; //!< the branch's
	f32 Length;			//!< the branch's
	STreeLeaf* Out;			//!< room for `Room` leaves
	u32 Room;
	u32 MostLooked; //!< at most this many leaves are looked at
};

//! Makes up to `count` leaves of a rule whose first leaf draws at counter
//! value `firstDraw`, each using the next DRAWS values, exactly as one leaf
//! after another would: a leaf whose position or size is not finite is left
//! out, and no leaf is looked at once `Room` leaves are made or
//! `MostLooked` were looked at. Returns how many were made; `looked` is how
//! many leaves' draws were used.
u32 makeLeaves(const SLeafDraws& draws, s32 firstDraw, s32 count, const SLeafTarget& target,
	u32& looked);

//! Whether makeLeaves uses this processor's wide vector unit (eight leaves
//! at a time), and a switch for tests to compare with the one-by-one path.
bool usesWideLeaves();
void setWideLeaves(bool enabled);

} // end namespace treegen
} // end namespace scene
} // end namespace irr

#endif

#ifndef LUNADEL_TREEGENERATORDETAIL_H
#define LUNADEL_TREEGENERATORDETAIL_H

// Helpers of the tree generator that its tests and tools call directly. Not
// part of the generator's interface.

#include "CTreeGenerator.h"

namespace irr
{
namespace scene
{
namespace treegen
{

//! Stateless hash of seed, mapped onto [min, max] (either may be larger).
f32 getRandomFloat(s32 seed, f32 min, f32 max);

//! getRandomFloat over the integer bounds, rounded with halves going up.
s32 getRandomInt(s32 seed, s32 min, s32 max);

f32 getFloatFromValueRange(const CTreeGenerator::SValueRange<f32>& range, s32 seed);
s32 getIntFromValueRange(const CTreeGenerator::SValueRange<s32>& range, s32 seed);

template<class T>
bool isValueInRange(T value, const CTreeGenerator::SValueRange<T>& range)
{
	if (range.IsValue)
		return value == range.Value;
	return range.Min <= value && value <= range.Max;
}

//! Writes vec as the image of local axis column (0 = X, 1 = Y, 2 = Z).
void setMatrixVec(core::matrix4& mat, s32 column, const core::vector3df& vec);

//! Reads one number, skipping separators before it (',', ';', space, tab),
//! and leaves c on the character that ended it. Not a number reads as 0.
f32 parseFloat(const wchar_t*& c);

//! The loader's reading of one attribute: false when it is absent, or when
//! its number does not fit a finite float (or a 32-bit integer), which then
//! counts as absent.
bool readFloatAttribute(io::IXMLReader* xml, const wchar_t* name, f32& value);
bool readIntAttribute(io::IXMLReader* xml, const wchar_t* name, s32& value);

//! Three parseFloat calls: X, Y and Z; missing components are 0.
core::vector3df getVector3DFromString(const wchar_t* c);

//! Turns mat's local Y axis towards straight down by the fraction gravity of
//! its angle to the ground (towards straight up when gravity is negative).
void bendTowardsGround(core::matrix4& mat, f32 gravity);

//! What the loader reads from an attribute, or from a parameter element's
//! value, min and max attributes.
enum E_DESIGN_VALUE
{
	EDV_INT,	 //!< one whole number in the named attribute
	EDV_INT_RANGE,	 //!< value="n", or min="a" max="b": whole numbers
	EDV_FLOAT_RANGE, //!< value="x", or min="a" max="b": decimal numbers
	EDV_VECTOR	 //!< value="x y z"
};

//! One name the design loader reads: an element inside its parent (null: at
//! any depth), with one of its attributes (null: the element's value, min
//! and max, as its kind says).
struct SDesignName
{
	const wchar_t* Parent;
	const wchar_t* Element;
	const wchar_t* Attribute;
	E_DESIGN_VALUE Kind;
};

//! Every element and attribute the loader reads, ended by a row of nulls.
extern const SDesignName DESIGN_NAMES[];

} // end namespace treegen
} // end namespace scene
} // end namespace irr

#endif

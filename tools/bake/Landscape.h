#pragma once

#include <vector>

#include "Layout.h"

namespace bake
{

//! What covers the ground at a place, each 0..1: bare rock on steep slopes,
//! dry grass on the upper slopes, trodden soil on the path, round the
//! building and under the trees; lush meadow where all are 0.
struct GroundCover
{
	float rock;
	float dry;
	float bare;
};

//! The ground of the scene: a meadow valley ringed by hills, with a terrace
//! for the building and level ground at every tree, quantised into the
//! heightmap's grey levels. Positions are world X and Z as the engine lays
//! the heightmap out: pixel column c lies at X = (size - 1 - c) * 100, row r at
//! Z = r * 100, and the height is the pixel's grey times 4.4.
class Landscape
{
public:
	Landscape();

	//! Grey of heightmap pixel (column, row), 0..255.
	int grey(int column, int row) const;
	//! The terrain centre the engine reports: middle of the terrain's box.
	float centreY() const;

	//! Height of the ground, interpolated over the same triangles as the
	//! engine's terrain.
	float groundAt(float x, float z) const;
	//! Steepness of the ground: rise over run across a map cell.
	float slopeAt(float x, float z) const;

	//! Distance outside the building's lowest step (0 on and under it).
	float buildingDistance(float x, float z) const;
	//! Distance to the nearest tree trunk centre.
	float treeDistance(float x, float z) const;
	//! Distance to the middle of the footpath that leaves the building's door.
	float pathDistance(float x, float z) const;

	//! Distance to the nearest of the stones that mark the walking area's edge.
	float edgeStoneDistance(float x, float z) const;

	GroundCover coverAt(float x, float z) const;

	//! Grey levels chosen so that the terrain centre falls where the program
	//! expects the trees and the building.
	static constexpr int FLOOR_GREY = 70;
	static constexpr int TERRACE_GREY = 77;
	static constexpr int MIN_GREY = 10;
	static constexpr int MAX_GREY = 244;

private:
	float designHeight(float u, float w, float hillScale) const;
	float vertexHeight(int ix, int iz) const;

	std::vector<int> Greys;
};

} // namespace bake

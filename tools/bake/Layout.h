#pragma once

// What the walk-through does with the baked files, in the numbers the baker
// shapes the land and the maps after. World units unless said otherwise.

namespace bake
{

constexpr int HEIGHTMAP_SIZE = 129;
constexpr float TERRAIN_SCALE_XZ = 100.0f;
constexpr float TERRAIN_SCALE_Y = 4.4f;
//! The terrain spans 0..TERRAIN_EXTENT along X and Z; its centre is in the middle.
constexpr float TERRAIN_EXTENT = (HEIGHTMAP_SIZE - 1) * TERRAIN_SCALE_XZ;
constexpr float TERRAIN_CENTRE_XZ = TERRAIN_EXTENT / 2.0f;

struct Offset2
{
	float x;
	float z;
};

//! Offsets from the terrain centre.
constexpr Offset2 BUILDING_OFFSET = {0.0f, 1500.0f};
constexpr float BUILDING_OFFSET_Y = -220.0f;
constexpr float BUILDING_SCALE = 100.0f;
constexpr Offset2 CAMERA_START_OFFSET = {900.0f, 1800.0f};
constexpr float TREE_OFFSET_Y = -250.0f;
constexpr int TREE_COUNT = 12;
constexpr Offset2 TREE_OFFSETS[TREE_COUNT] = {{4000, 0}, {2900, 550}, {1800, 1100}, {800, 900},
	{-2600, -1200}, {1800, 900}, {-4000, 0}, {-2900, 550}, {-1800, 1100}, {200, 100},
	{-2200, -200}, {-1800, 1300}};

//! The rectangle the walker is kept in, as offsets from the building: the
//! program puts the walker back at the start on reaching its edge.
constexpr float WALK_MIN_X = -5000.0f;
constexpr float WALK_MAX_X = 3000.0f;
constexpr float WALK_MIN_Z = -7000.0f;
constexpr float WALK_MAX_Z = 1800.0f;

//! The building model, in model units about its origin (engine axes): the
//! lowest step's outline, the top of the steps and how far the foundation
//! reaches below the base.
constexpr float BUILDING_HALF_X = 4.3f;
constexpr float BUILDING_HALF_Z = 3.0f;
constexpr float BUILDING_PLINTH_TOP = 0.45f;
constexpr float BUILDING_FOUNDATION_DEPTH = 0.6f;

//! The 10 x 10 grass patches of 1024 units, patch (i, j) centred at (1024 i, 1024 j).
constexpr float GRASS_FIELD_MIN = -512.0f;
constexpr float GRASS_FIELD_MAX = 9728.0f;

//! The scene's fixed ambient light.
constexpr float AMBIENT[3] = {0.1f, 0.1f, 0.4f};
//! Mean of the terrain's detail map, which the engine adds signed (0.5 adds
//! nothing) after the lighting: a faint moonlight over all the ground. The
//! grass gets the same lift from its own, brighter texture.
constexpr float MOONLIGHT_LIFT[3] = {0.515f, 0.532f, 0.53f};

constexpr float FOG_RED = 160.0f / 255.0f;
constexpr float FOG_GREEN = 180.0f / 255.0f;
constexpr float FOG_BLUE = 235.0f / 255.0f;

} // namespace bake

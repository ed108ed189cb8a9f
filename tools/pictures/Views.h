#pragma once

// Fixed views of the walk-through and what they measure: how the grass sits
// on the ground next to it (brightness and hue) and how much of the temple's
// stone shows. The same views make the README's pictures and feed the tests.

#include <irrlicht.h>

#include <string>
#include <vector>

struct Application;

namespace views
{

//! An RGB frame, rows from the top.
struct Frame
{
	int width = 0;
	int height = 0;
	std::vector<irr::u8> rgb;

	const irr::u8* at(int x, int y) const { return &rgb[3 * (size_t(y) * width + x)]; }
};

//! A place to stand and a place to look at, both as offsets from the
//! terrain's centre; the eye is put on the ground at the walker's height.
struct View
{
	const char* name;	  //!< file name without extension
	const char* title;	  //!< what it shows, for people
	irr::core::vector3df eye; //!< Y is ignored: the walker stands on the ground
	irr::core::vector3df target;
};

//! Starts the walk-through's own scene, without music, in its OpenGL window
//! (640 x 480) for a program that draws views of it. False, with the device
//! left null and one line on stderr after `program`, when no window opens.
bool startScene(Application& app, const char* program);

//! The measured views: the start, across the grass towards a tree, the
//! temple's long side from 300 units, and the willows from the meadow.
const std::vector<View>& measuredViews();

//! Mean colour, brightness and hue of a set of pixels.
struct PixelSet
{
	int count = 0;
	double rgb[3] = {0, 0, 0}; //!< mean, 0..255
	double luma = 0;	   //!< mean of 0.299 R + 0.587 G + 0.114 B
	double lumaDeviation = 0;  //!< standard deviation of the pixels' luma
	double hue = 0;		   //!< hue of the mean colour, degrees 0..360
	//! Saturation of the mean colour, (largest - smallest channel) / largest.
	double saturation() const;
};

struct Figures
{
	//! Grass pixels (those the grass changes) and ground pixels are set
	//! side by side in tiles of the view that show enough of both; means and
	//! hues are over those tiles.
	PixelSet grass;
	PixelSet ground; //!< bare terrain beside the grass
	PixelSet stone;	 //!< the temple where nothing stands in front of it
	//! The trees' leaves where nothing stands in front of them; measured
	//! against the grass of the whole view (the meadow), not tile by tile.
	PixelSet leaves;
	PixelSet meadow; //!< every grass pixel of the view
	//! Standard deviation, over the stone's pixels, of what its texture adds
	//! to them: the frame less the same frame with the texture replaced by
	//! its mean colour, so that the shading from face to face does not count.
	double stoneTexture = 0;
	double brightnessRatio() const { return ground.luma > 0 ? grass.luma / ground.luma : 0; }
	//! Leaves against the meadow: brightness and saturation, 0 without leaves.
	double leafBrightnessRatio() const { return leaves.count && meadow.luma > 0 ? leaves.luma / meadow.luma : 0; }
	double leafSaturationRatio() const;
	//! Smallest angle between the two hues, 0..180.
	double hueDifference() const;
};

//! Draws the application's scene from a view with the scene clock stopped:
//! the walker is let down onto the ground first, then held still.
class ViewRenderer
{
public:
	explicit ViewRenderer(Application& app);

	//! Stands at the view and returns the frame as the program shows it.
	Frame show(const View& view);
	//! The figures of the view last shown, from frames drawn with parts of the
	//! scene hidden or marked: grass pixels are those the blades cover at
	//! least half of (drawn plain white and plain black), ground pixels those the terrain
	//! changes once the grass is hidden, stone pixels those the building
	//! changes; neither counts where the grass changes anything.
	Figures measure();

	const Frame& shown() const { return Shown; }

private:
	Frame draw();
	//! The frame with the building's texture replaced by its mean colour.
	Frame drawFlatStone();
	//! The frame with the grass drawn unlit in plain white or black.
	Frame drawMarkedGrass(bool white);
	//! The frame without the trees' leaves.
	Frame drawWithoutLeaves();
	void showGrass(bool visible);

	Application& App;
	irr::u32 Time = 0;
	Frame Shown;
	irr::video::ITexture* Markers[2] = {nullptr, nullptr};
	irr::video::ITexture* FlatStone = nullptr;
};

//! Width x height, at most half the size: the mean of each block of pixels.
Frame halfSize(const Frame& frame);
bool writePng(irr::video::IVideoDriver* driver, const Frame& frame, const std::string& path);

} // namespace views

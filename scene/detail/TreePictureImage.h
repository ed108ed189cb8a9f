#ifndef LUNADEL_TREEPICTUREIMAGE_H
#define LUNADEL_TREEPICTUREIMAGE_H

// Steps a far picture goes through between the capture and the texture.
// Private to the library.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace irr
{
namespace scene
{
namespace picture
{

//! A straight (not premultiplied) RGBA image, rows from the top.
struct RGBAImage
{
	int width = 0;
	int height = 0;
	std::vector<uint8_t> rgba;

	RGBAImage() = default;
	RGBAImage(int w, int h)
		: width(w), height(h), rgba(size_t(4) * w * h, 0) {}

	uint8_t* at(int x, int y) { return &rgba[size_t(4) * (size_t(y) * width + x)]; }
	const uint8_t* at(int x, int y) const { return &rgba[size_t(4) * (size_t(y) * width + x)]; }
};

//! Averages `factor` x `factor` blocks, weighting colour by coverage so that
//! the empty background adds no colour to the rim.
RGBAImage downsample(const RGBAImage& image, int factor);

//! Stretches alpha so that `low` becomes 0 and `high` opaque. The scene's
//! leaves are cut out at half coverage, not blended; this keeps a soft rim
//! of about one texel without thinning the crown into the sky behind it.
void sharpenAlpha(RGBAImage& image, int low, int high);

//! Reverses the order of rows (glReadPixels starts at the bottom).
void flipRows(RGBAImage& image);

//! Reverses every row: the far quad shows its image mirrored left to right.
void mirrorColumns(RGBAImage& image);

//! Gives fully transparent texels the colour of their nearest covered
//! neighbours, so that filtering and mipmaps never pull in black.
void bleedColour(RGBAImage& image);

//! Mean colour of the texels at least half covered; false when there are none.
bool meanCoveredColour(const RGBAImage& image, double out[3]);

//! Scales every texel's colour, channel by channel (clamped to 255), so
//! that the picture, shown at one texel per pixel in front of `behind`,
//! shows `target` as the mean colour of the pixels it covers at least half.
//! The far quad's filter blends each pixel from about four texels, so that
//! a lacy crown lets some of what stands behind it through its gaps; the
//! tree itself cuts its leaves out sharply. One picture serves every
//! direction the tree is seen from: with the tree's mean colour round it
//! as the target, no side sees it change at the switch. A target darker
//! than what the gaps alone let through gives black texels; a picture
//! without covered pixels is left as it is.
void matchShownColour(RGBAImage& image, const double target[3], const double behind[3]);

} // namespace picture
} // end namespace scene
} // end namespace irr

#endif

#version 120
// The leaf texture (layer 0) times the shaded vertex colour.

// No constant is ever set, so the sampler reads texture unit 0.
uniform sampler2D leafTexture;

// The vertex colour is the leaf's colour times its light, which falls to 0
// on the side of the crown turned away from the light. There the leaves
// keep this much of their texture's colour: a dark green crown, not black
// shapes against the night sky.
const float SHADED_SIDE = 0.4;

void main()
{
	vec4 texel = texture2D(leafTexture, gl_TexCoord[0].st);

	// Cut the leaf out instead of blending its rim: a half transparent rim
	// would mix in the colour of the empty texels around the leaf and show
	// as a dark fringe.
	if (texel.a < 0.5)
		discard;

	vec3 light = mix(vec3(SHADED_SIDE), vec3(1.0), gl_Color.rgb);
	gl_FragColor = vec4(texel.rgb * light, gl_Color.a);
}

#version 120
// The leaf texture (layer 0) times the shaded vertex colour.

// No constant is ever set, so the sampler reads texture unit 0.
uniform sampler2D leafTexture;

varying float fogFactor;

void main()
{
	vec4 texel = texture2D(leafTexture, gl_TexCoord[0].st);

	// Cut the leaf out instead of blending its rim: a half transparent rim
	// would mix in the colour of the empty texels around the leaf and show
	// as a dark fringe.
	if (texel.a < 0.5)
		discard;

	vec3 colour = texel.rgb * gl_Color.rgb;
	gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fogFactor), gl_Color.a);
}

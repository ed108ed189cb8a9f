#version 120
// Leaf quads arrive in world space with the leaf shading in the vertex colour.

varying float fogFactor;

void main()
{
	gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
	gl_TexCoord[0] = gl_MultiTexCoord0;
	gl_FrontColor = gl_Color;

	// Linear fog on eye depth, as the driver's own fog does, so that the
	// leaves fade with the rest of the scene.
	float depth = abs((gl_ModelViewMatrix * gl_Vertex).z);
	fogFactor = clamp((gl_Fog.end - depth) * gl_Fog.scale, 0.0, 1.0);
}

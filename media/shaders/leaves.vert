#version 120
// Leaf quads arrive in world space with the leaf shading in the vertex colour.
// Trees are drawn without fog, the leaves as their branches and far picture.

void main()
{
	gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
	gl_TexCoord[0] = gl_MultiTexCoord0;
	gl_FrontColor = gl_Color;
}

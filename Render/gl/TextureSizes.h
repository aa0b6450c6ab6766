// Sizes of the textures the engine makes, for reads that go texel by texel.
#pragma once

namespace Quorvane {
namespace Core {

// The size of a texture made by createTexture2D (or recorded with
// noteTextureSize) in the current context; false for any other texture, such
// as a caller's. deleteTextures2D deletes textures and forgets their sizes;
// forgetTextureSizes forgets those of a context that goes.
void noteTextureSize(unsigned int texture, int width, int height);
bool knownTextureSize(unsigned int texture, int* width, int* height);
void deleteTextures2D(int count, const unsigned int* textures);
void forgetTextureSizes(const void* context);

}  // namespace Core
}  // namespace Quorvane

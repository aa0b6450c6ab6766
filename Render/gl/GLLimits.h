// What the current context offers, asked of GL once per process.
#pragma once

namespace Quorvane {
namespace Core {

namespace GLLimits {

// GL_MAX_TEXTURE_SIZE; 0 while no context is current on the calling thread.
int maxTextureSize();
// 32-bit element indices: OpenGL ES 3 or GL_OES_element_index_uint.
bool uintIndices();
// A fragment shader can read the pixel it replaces: GL_EXT_shader_framebuffer_fetch.
bool framebufferFetch();
// A fragment shader can write its depth: GL_EXT_frag_depth.
bool fragDepth();
// A fragment shader can write two colour attachments: GL_EXT_draw_buffers.
bool drawBuffers();
// Textures take BGRA pixels: GL_EXT_texture_format_BGRA8888.
bool bgraUpload();

}  // namespace GLLimits

}  // namespace Core
}  // namespace Quorvane

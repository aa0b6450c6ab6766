// Quorvane video template engine: the in-process C++ surface.
//
// A RenderTask renders one template into a video file (or a frame buffer) on
// the calling thread. Between commit() and start() the task's render context
// is reachable through context(): its sticker manager, camera-template
// manager (fed by a caller's BaseVideoSourceProvider) and first-generation
// replacement manager, and the layers of its compositions, to which effects
// built through their setters are added.
#pragma once

#include "quorvane.h"

#include "effects/EdgeChokerEffect.h"
#include "effects/FaceLandmarkDisplay.h"
#include "effects/FaceReshapeEffect.h"
#include "effects/LevelAdjustment.h"
#include "effects/MultiColorAdjustEffect.h"
#include "effects/VEFill.h"
#include "foundation/Color.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"
#include "gl/GLTexture.h"
#include "media/BaseVideoSourceProvider.h"
#include "project/Config.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "replace/CameraTemplateManager.h"
#include "replace/RenderContext.h"
#include "replace/StickerManager.h"
#include "tasks/RenderDelegate.h"
#include "tasks/RenderTask.h"

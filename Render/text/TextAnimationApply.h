// Applies the animators of the visible groups to the per-character records of
// one frame: for every animator and every animation in ascending type, the
// animator's selector weights w[i] combine the animation's value v with
// record i (s = current font size / the group's text size, 1 when the group
// gives no size):
//   anchor, position, tracking, line spacing  += v * s * w[i]
//   scale                                      *= 1 + (v - 1) * w[i]
//   skew, rotation                             += v * w[i]
//   opacity                                    = (1 - w[i]) * opacity + v * w[i]
//   fill, stroke colour                        = the animation's colour for
//        (record colour, or the text's own colour while nil, w[i])
// Later animators act on what earlier ones produced.
//
// Record is the per-character animation record; it needs the public fields
// Vec2 anchor, position, scale, skew, tracking, lineSpacing; float rotation,
// opacity; Color fillColor, strokeColor.
#pragma once

#include <vector>

#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "text/AnimateAnchor.h"
#include "text/AnimateFillColor.h"
#include "text/AnimateLineSpace.h"
#include "text/AnimateOpacity.h"
#include "text/AnimatePosition.h"
#include "text/AnimateRotation.h"
#include "text/AnimateScale.h"
#include "text/AnimateSkew.h"
#include "text/AnimateStrokeColor.h"
#include "text/AnimateTracking.h"
#include "text/TextAnimator.h"
#include "text/TextAnimatorGroup.h"

namespace Quorvane {
namespace Core {

struct TextAnimationChanges {
    // A transform, opacity or colour animation moved: the quads need new data.
    bool valuesChanged = false;
    // Some animator's selectors moved.
    bool selectorsChanged = false;
    // A tracking or line spacing animation, or the weights it is applied
    // with, moved: the text must be laid out again.
    bool layoutChanged = false;
};

// Current font size over the group's text size; 1 for a group without a size.
inline float textAnimationFontRatio(float fontSize, int groupTextSize) {
    if (groupTextSize <= 0) return 1.0f;
    return fontSize / static_cast<float>(groupTextSize);
}

template <class Record>
TextAnimationChanges applyTextAnimators(const std::vector<TextAnimatorGroup*>& groups, std::vector<Record>& records,
                                        float fontSize, const Color& fillColor, const Color& strokeColor) {
    TextAnimationChanges changes;
    const unsigned int n = static_cast<unsigned int>(records.size());
    for (TextAnimatorGroup* group : groups) {
        if (!group || !group->isVisible()) continue;
        const float ratio = textAnimationFontRatio(fontSize, group->textSize());
        for (TextAnimator* animator : group->animations()) {
            // Asked before the first weights are read: reading them clears it.
            const bool weightsMoved = animator->mMixer.changed();
            changes.selectorsChanged |= weightsMoved;
            for (auto& entry : animator->mAnimations) {
                BaseAnimation* animation = entry.second;
                const std::vector<float> w = animator->mMixer.readValue(n);
                const bool moved = animation->changed();
                switch (entry.first) {
                    case BaseAnimation::kAnchorAnimation:
                        if (auto* a = dynamic_cast<AnimateAnchor*>(animation)) {
                            changes.valuesChanged |= moved;
                            const Vec2 v = a->readValue() * ratio;
                            for (unsigned int i = 0; i < n; ++i) records[i].anchor += v * w[i];
                        }
                        break;
                    case BaseAnimation::kPositionAnimation:
                        if (auto* a = dynamic_cast<AnimatePosition*>(animation)) {
                            changes.valuesChanged |= moved;
                            const Vec2 v = a->readValue() * ratio;
                            for (unsigned int i = 0; i < n; ++i) records[i].position += v * w[i];
                        }
                        break;
                    case BaseAnimation::kScaleAnimation:
                        if (auto* a = dynamic_cast<AnimateScale*>(animation)) {
                            changes.valuesChanged |= moved;
                            const Vec2 v = a->readValue();
                            for (unsigned int i = 0; i < n; ++i) {
                                records[i].scale *= Vec2(1.0f, 1.0f) + (v - Vec2(1.0f, 1.0f)) * w[i];
                            }
                        }
                        break;
                    case BaseAnimation::kSkewAnimation:
                        if (auto* a = dynamic_cast<AnimateSkew*>(animation)) {
                            changes.valuesChanged |= moved;
                            const Vec2 v = a->readValue();
                            for (unsigned int i = 0; i < n; ++i) records[i].skew += v * w[i];
                        }
                        break;
                    case BaseAnimation::kRotationAnimation:
                        if (auto* a = dynamic_cast<AnimateRotation*>(animation)) {
                            changes.valuesChanged |= moved;
                            const float v = a->readValue();
                            for (unsigned int i = 0; i < n; ++i) records[i].rotation += v * w[i];
                        }
                        break;
                    case BaseAnimation::kOpacityAnimation:
                        if (auto* a = dynamic_cast<AnimateOpacity*>(animation)) {
                            changes.valuesChanged |= moved;
                            const float v = a->readValue();
                            for (unsigned int i = 0; i < n; ++i) {
                                records[i].opacity = (1.0f - w[i]) * records[i].opacity + v * w[i];
                            }
                        }
                        break;
                    case BaseAnimation::kFillColorAnimation:
                        if (auto* a = dynamic_cast<AnimateFillColor*>(animation)) {
                            changes.valuesChanged |= moved;
                            for (unsigned int i = 0; i < n; ++i) {
                                if (records[i].fillColor.isNil()) records[i].fillColor = fillColor;
                                records[i].fillColor = a->readValue(records[i].fillColor, w[i]);
                            }
                        }
                        break;
                    case BaseAnimation::kStrokeColorAnimation:
                        if (auto* a = dynamic_cast<AnimateStrokeColor*>(animation)) {
                            changes.valuesChanged |= moved;
                            for (unsigned int i = 0; i < n; ++i) {
                                if (records[i].strokeColor.isNil()) records[i].strokeColor = strokeColor;
                                records[i].strokeColor = a->readValue(records[i].strokeColor, w[i]);
                            }
                        }
                        break;
                    case BaseAnimation::kTrackingAnimation:
                        if (auto* a = dynamic_cast<AnimateTracking*>(animation)) {
                            changes.layoutChanged |= moved || weightsMoved;
                            const Vec2 v = a->readValue() * ratio;
                            for (unsigned int i = 0; i < n; ++i) records[i].tracking += v * w[i];
                        }
                        break;
                    case BaseAnimation::kLineSpaceAnimation:
                        if (auto* a = dynamic_cast<AnimateLineSpace*>(animation)) {
                            changes.layoutChanged |= moved || weightsMoved;
                            const Vec2 v = a->readValue() * ratio;
                            for (unsigned int i = 0; i < n; ++i) records[i].lineSpacing += v * w[i];
                        }
                        break;
                    default:
                        break;
                }
            }
        }
    }
    return changes;
}

}  // namespace Core
}  // namespace Quorvane

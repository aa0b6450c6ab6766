#include "effects/SuperMosaic.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

bool readNumber(const rapidjson::Value& v, float& out) {
    if (!v.IsNumber()) return false;
    out = static_cast<float>(v.GetDouble());
    return true;
}

bool readPercent(const rapidjson::Value& v, float& out) {
    if (!v.IsNumber()) return false;
    out = static_cast<float>(v.GetDouble() / 100.0);
    return true;
}

bool readInteger(const rapidjson::Value& v, int32_t& out) { return EffectJson::readInt32(&v, out); }

template <class T>
void makeTable(EffectDataTable<T>& table) {
    table.firstFrame = EffectDataTable<T>::FirstFrame::kSigned;
    table.minimumRows = 2;
}

// Fills the table from a data-file object; its first row becomes the current value.
template <class T, class Reader>
void loadTable(EffectDataTable<T>& table, const rapidjson::Value& object, Reader read, T& current) {
    table.load(object, read);
    if (!table.rows.empty()) current = table.rows.front();
}

template <class T>
void pickRow(const EffectDataTable<T>& table, long long frame, T& current) {
    if (const T* row = table.rowAt(frame)) current = *row;
}

}  // namespace

void CalculateLineTransitionCorner(GLShader* shader, float angle, const Vec2i& size, const std::string& startName,
                                   const std::string& cornerName) {
    float a = std::fmod(angle, 360.0f);
    if (a < 0.0f) a += 360.0f;
    const float W = static_cast<float>(size.x), H = static_cast<float>(size.y);
    if (a >= 0.0f && a < 90.0f) {
        shader->setUniform2f(startName, 0.0f, 0.0f);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    } else if (a >= 90.0f && a < 180.0f) {
        shader->setUniform2f(startName, W, 0.0f);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    } else if (a >= 180.0f && a < 270.0f) {
        shader->setUniform2f(startName, W, H);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    } else if (a >= 270.0f && a < 360.0f) {
        shader->setUniform2f(startName, 0.0f, H);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    }
}

SuperMosaic::SuperMosaic(RenderLayer* layer) : RenderEffect(layer) {
    for (EffectDataTable<int32_t>* t :
         {&mSizeTable, &mSizeLevelTable, &mSizeRandomSeedTable, &mDissolveRandomSeedTable, &mFeatherTable})
        makeTable(*t);
    for (EffectDataTable<float>* t :
         {&mRatioTable, &mSizeRandomTable, &mDissolveTable, &mTransitionProgressTable, &mDirectionTable})
        makeTable(*t);
}

// The copy generates its own programs and quad buffer.
SuperMosaic::SuperMosaic(const SuperMosaic& other)
    : RenderEffect(other),
      mHasAnimation(other.mHasAnimation),
      mShapeTypeFrames(other.mShapeTypeFrames),
      mTransitionTypeFrames(other.mTransitionTypeFrames),
      mUseAlphaFrames(other.mUseAlphaFrames),
      mSizeTable(other.mSizeTable),
      mRatioTable(other.mRatioTable),
      mSizeRandomTable(other.mSizeRandomTable),
      mSizeLevelTable(other.mSizeLevelTable),
      mSizeRandomSeedTable(other.mSizeRandomSeedTable),
      mDissolveTable(other.mDissolveTable),
      mDissolveRandomSeedTable(other.mDissolveRandomSeedTable),
      mTransitionProgressTable(other.mTransitionProgressTable),
      mFeatherTable(other.mFeatherTable),
      mDirectionTable(other.mDirectionTable),
      mShapeType(other.mShapeType),
      mTransitionType(other.mTransitionType),
      mUseAlpha(other.mUseAlpha),
      mSize(other.mSize),
      mRatio(other.mRatio),
      mSizeRandom(other.mSizeRandom),
      mSizeLevel(other.mSizeLevel),
      mSizeRandomSeed(other.mSizeRandomSeed),
      mDissolve(other.mDissolve),
      mDissolveRandomSeed(other.mDissolveRandomSeed),
      mTransitionProgress(other.mTransitionProgress),
      mFeather(other.mFeather),
      mDirection(other.mDirection),
      mRenderParam(other.mRenderParam) {}

SuperMosaic::~SuperMosaic() {
    mShaderManager.purgeAllShaders();
}

void SuperMosaic::updateRenderParam() {
    mRenderParam.mShape = mShapeType;
    mRenderParam.mTransition = mTransitionType;
    mRenderParam.mFeathered = mFeather >= 1;
}

void SuperMosaic::loadFromJson(const rapidjson::Value& json, Config* config) {
    mHasAnimation = false;
    const rapidjson::Value* data = EffectJson::member(json, "data");
    if (!data) return;
    if (data->IsArray()) {
        // Thirteen values; a shorter array or a value of the wrong kind is ignored whole.
        if (data->Size() < 13) return;
        const rapidjson::Value& a = *data;
        int32_t shape = 0, size = 0, level = 0, sizeSeed = 0, dissolveSeed = 0, transition = 0, feather = 0,
                useAlpha = 0;
        float ratio = 0, sizeRandom = 0, dissolve = 0, progress = 0, direction = 0;
        if (!readInteger(a[0], shape) || !readInteger(a[1], size) || !readNumber(a[2], ratio) ||
            !readPercent(a[3], sizeRandom) || !readInteger(a[4], level) || !readInteger(a[5], sizeSeed) ||
            !readPercent(a[6], dissolve) || !readInteger(a[7], dissolveSeed) || !readInteger(a[8], transition) ||
            !readPercent(a[9], progress) || !readInteger(a[10], feather) || !readNumber(a[11], direction) ||
            !readInteger(a[12], useAlpha))
            return;
        mShapeType = shape;
        mSize = size;
        mRatio = ratio;
        mSizeRandom = sizeRandom;
        mSizeLevel = level;
        mSizeRandomSeed = sizeSeed;
        mDissolve = dissolve;
        mDissolveRandomSeed = dissolveSeed;
        mTransitionType = transition;
        mTransitionProgress = progress;
        mFeather = feather;
        mDirection = direction;
        mUseAlpha = useAlpha;
        updateRenderParam();
        return;
    }
    if (!data->IsString()) return;
    rapidjson::Document document;
    if (!EffectJson::loadDataDocument(config, data->GetString(), document) || !document.IsObject()) return;
    mHasAnimation = true;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        const rapidjson::Value& v = it->value;
        if (!v.IsObject()) continue;
        const rapidjson::Value& name = it->name;
        if (name == "shape_type") {
            mShapeTypeFrames.load(v, mShapeType);
        } else if (name == "transition_type") {
            mTransitionTypeFrames.load(v, mTransitionType);
        } else if (name == "use_alpha") {
            mUseAlphaFrames.load(v, mUseAlpha);
        } else if (name == "size") {
            loadTable(mSizeTable, v, readInteger, mSize);
        } else if (name == "ratio") {
            loadTable(mRatioTable, v, readNumber, mRatio);
        } else if (name == "size_random") {
            loadTable(mSizeRandomTable, v, readPercent, mSizeRandom);
        } else if (name == "size_level") {
            loadTable(mSizeLevelTable, v, readInteger, mSizeLevel);
        } else if (name == "size_random_seed") {
            loadTable(mSizeRandomSeedTable, v, readInteger, mSizeRandomSeed);
        } else if (name == "dissolve") {
            loadTable(mDissolveTable, v, readPercent, mDissolve);
        } else if (name == "dissolve_random_seed") {
            loadTable(mDissolveRandomSeedTable, v, readInteger, mDissolveRandomSeed);
        } else if (name == "transition_progress") {
            loadTable(mTransitionProgressTable, v, readPercent, mTransitionProgress);
        } else if (name == "feather") {
            loadTable(mFeatherTable, v, readInteger, mFeather);
        } else if (name == "direction") {
            loadTable(mDirectionTable, v, readNumber, mDirection);
        }
    }
    updateRenderParam();
}

void SuperMosaic::prepareForFrame(long long t) {
    if (mHasAnimation) {
        if (const int32_t* v = mShapeTypeFrames.valueAt(t)) mShapeType = *v;
        if (const int32_t* v = mTransitionTypeFrames.valueAt(t)) mTransitionType = *v;
        if (const int32_t* v = mUseAlphaFrames.valueAt(t)) mUseAlpha = *v;
        pickRow(mSizeTable, t, mSize);
        pickRow(mRatioTable, t, mRatio);
        pickRow(mSizeRandomTable, t, mSizeRandom);
        pickRow(mSizeLevelTable, t, mSizeLevel);
        pickRow(mSizeRandomSeedTable, t, mSizeRandomSeed);
        pickRow(mDissolveTable, t, mDissolve);
        pickRow(mDissolveRandomSeedTable, t, mDissolveRandomSeed);
        pickRow(mTransitionProgressTable, t, mTransitionProgress);
        pickRow(mFeatherTable, t, mFeather);
        pickRow(mDirectionTable, t, mDirection);
        updateRenderParam();
    }
    RenderEffect::prepareForFrame(t);
}

void SuperMosaic::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    GLShader* program = mShaderManager.getShader(mRenderParam);
    const LayerSizeExtendData& record = parent()->layerSizeExtendData();
    const Vec2i source = WarpMeshProgram::scaled(mManager, record.lastSize);
    const Vec2i extended = WarpMeshProgram::scaled(mManager, record.size);
    const RenderSettings* settings = mManager ? &mManager->settings() : nullptr;
    const float s = static_cast<float>(settings ? settings->convertByResolutionRatio(mSize) : mSize);
    const float p = static_cast<float>(settings ? settings->convertByResolutionRatio(mFeather) : mFeather);
    // The level sets the per-fragment loop and powers of ten in the program.
    const int level = std::min(std::max(mSizeLevel, 0), kMaxSizeLevel);
    const float e = powf(2.0f, static_cast<float>(level));
    const float halfW = static_cast<float>(extended.x) * 0.5f, halfH = static_cast<float>(extended.y) * 0.5f;

    // Earlier passes may leave blending on; the mosaic replaces the cleared target.
    Driver::GL()->glDisable(GL_BLEND);
    program->useProgram();
    program->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    program->setUniformTexture("videoTexture", GL_TEXTURE_2D, texture.id, 0);
    program->setUniform1f("fadePercent", std::fabs(mDissolve) > 1e-6f ? mDissolve : -0.1f);
    program->setUniform1f("sizeRandomSeed", static_cast<float>(mSizeRandomSeed));
    program->setUniform1f("dissolveRandomSeed", static_cast<float>(mDissolveRandomSeed));
    program->setUniform1f("dissolveTransitionPercent", mTransitionProgress);
    program->setUniform1f("linearTransitionAngle", -mDirection * 0.017453292f);
    CalculateLineTransitionCorner(program, -mDirection, extended, "linearTransitionStartPoint",
                                  "linearTransitionCorner");
    program->setUniform1f("maxSideLength", std::sqrt(halfW * halfW + halfH * halfH));
    program->setUniform1f("sizeLevel", static_cast<float>(level));
    program->setUniform1f("sizeRandomLimit", mSizeRandom);
    program->setUniform1f("dissolveFeather", p);
    program->setUniform1f("useAlpha", mUseAlpha != 0 ? 1.0f : 0.0f);
    program->setUniform2f("normalBlockSize", s * mRatio, s);
    program->setUniform2f("maxBlockSize", s * mRatio * e, s * e);
    program->setUniform2f("texSize", static_cast<float>(source.x), static_cast<float>(source.y));
    EffectQuad::draw(mQuad, *program);
}

}  // namespace Core
}  // namespace Quorvane

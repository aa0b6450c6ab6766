/*
 * Mixes by letting the first input render straight into the output and adding the others through
 * tempBuffer. The mixer owns its inputs through raw pointers and deletes them on removal. mLock
 * guards the input list and the stored format, and it is held for a whole block, so an input
 * cannot be removed while it renders. A sampleRate of 0 means not prepared.
 */
#include "audio/MixerAudioSource.h"

#include <algorithm>

namespace Quorvane {
namespace Audio {

MixerAudioSource::~MixerAudioSource() { removeAllInputs(); }

void MixerAudioSource::addInputSource(AudioSource* input, bool) {
    if (input == nullptr) return;
    double rate = 0.0;
    int size = 0;
    {
        ScopedLock sl(mLock);
        rate = sampleRate;
        size = blockSize;
    }
    // Prepared before it joins the list and outside the lock, so rendering of the other inputs
    // isn't held up. Without a rate yet, prepareToPlay does this later.
    if (rate > 0) input->prepareToPlay(size, rate);
    ScopedLock sl(mLock);
    inputs.push_back(input);
}

void MixerAudioSource::removeInputSource(AudioSource* input) {
    if (input == nullptr) return;
    bool found = false;
    {
        ScopedLock sl(mLock);
        auto it = std::find(inputs.begin(), inputs.end(), input);
        if (it != inputs.end()) {
            inputs.erase(it);
            found = true;
        }
    }
    // Runs once the input is off the list, where rendering can't reach it. A source that wasn't in
    // the list is still released but not deleted, since the mixer doesn't own it.
    input->releaseResources();
    if (found) delete input;
}

void MixerAudioSource::removeAllInputs() {
    std::vector<AudioSource*> removed;
    {
        ScopedLock sl(mLock);
        // Takes the whole list in one short step, so the slower release and deletion happen
        // without the lock.
        removed.swap(inputs);
    }
    for (AudioSource* input : removed) {
        input->releaseResources();
        delete input;
    }
}

bool MixerAudioSource::containsTrack(const std::string& id) const {
    ScopedLock sl(mLock);
    return std::find(trackIds.begin(), trackIds.end(), id) != trackIds.end();
}

int MixerAudioSource::getNumInputs() const {
    ScopedLock sl(mLock);
    return int(inputs.size());
}

void MixerAudioSource::prepareToPlay(int newBlockSize, double newRate) {
    tempBuffer.setSize(2, newBlockSize);
    ScopedLock sl(mLock);
    sampleRate = newRate;
    blockSize = newBlockSize;
    for (AudioSource* input : inputs) input->prepareToPlay(newBlockSize, newRate);
}

void MixerAudioSource::releaseResources() {
    ScopedLock sl(mLock);
    for (AudioSource* input : inputs) input->releaseResources();
    tempBuffer.setSize(2, 0);
    // The inputs stay in the list; clearing the rate means sources added from now on wait for the
    // next prepareToPlay.
    sampleRate = 0.0;
    blockSize = 0;
}

void MixerAudioSource::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    ScopedLock sl(mLock);
    if (inputs.empty()) {
        // With no input to fill the region, it is cleared so that old samples aren't played.
        info.clearActiveBufferRegion();
        return;
    }
    inputs[0]->getNextAudioBlock(info);
    if (inputs.size() == 1 || info.buffer == nullptr) return;

    const int n = info.numSamples;
    const int channels = std::max(1, info.buffer->getNumChannels());
    // Resizes only when the shape differs, which avoids the work for blocks of a steady size.
    if (tempBuffer.getNumChannels() != channels || tempBuffer.getNumSamples() != n) tempBuffer.setSize(channels, n);
    // The temporary block starts at 0 while the output starts at startSample: with startSample 64
    // and 128 samples, temporary samples 0 to 127 are added to output samples 64 to 191.
    AudioSourceChannelInfo temp(&tempBuffer, 0, n);
    for (size_t i = 1; i < inputs.size(); ++i) {
        inputs[i]->getNextAudioBlock(temp);
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            info.buffer->addFrom(c, info.startSample, tempBuffer, c, 0, n);
    }
}

}  // namespace Audio
}  // namespace Quorvane

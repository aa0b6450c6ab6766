/*
 * Plays a reader block by block from readPosition, either straight on past the end or wrapped
 * round the reader's length when looping. Each call to getNextAudioBlock fills the requested
 * region and moves the position on for the next one.
 */
#include "audio/AudioReaderSource.h"

#include <algorithm>

namespace Quorvane {
namespace Audio {

namespace {
// The % operator keeps the sign of the dividend, so a negative remainder is moved up by one
// length: position -3 in a length of 10 gives 7.
int64_t wrap(int64_t position, int64_t length) {
    const int64_t r = position % length;
    return r < 0 ? r + length : r;
}
}  // namespace

AudioReaderSource::AudioReaderSource(AudioReader* r, bool owns) : reader(r), ownsReader(owns) {}

AudioReaderSource::~AudioReaderSource() {
    if (ownsReader) delete reader;
}

int64_t AudioReaderSource::getNextReadPosition() const {
    const int64_t length = getTotalLength();
    if (looping && length > 0) return wrap(readPosition, length);
    return readPosition;
}

int64_t AudioReaderSource::getTotalLength() const { return reader != nullptr ? reader->lengthInSamples : 0; }

void AudioReaderSource::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    const int n = info.numSamples;
    if (n <= 0 || info.buffer == nullptr) return;
    if (reader == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }

    // Without looping the position is not limited to the length, so it goes on counting after the
    // end.
    if (!looping) {
        reader->read(info.buffer, info.startSample, n, readPosition, true, true);
        readPosition += n;
        return;
    }

    const int64_t length = reader->lengthInSamples;
    if (length <= 0) {
        // Nothing to repeat.
        info.clearActiveBufferRegion();
        readPosition = 0;
        return;
    }
    // Wraps as often as the request needs, so requests longer than the
    // section repeat it too.
    int64_t position = wrap(readPosition, length);
    int done = 0;
    // With length 1000, position 900 and 300 samples wanted, the first pass copies 100 and the
    // second 200 from 0, leaving position 200. Position stays below length, so every pass copies
    // at least one sample.
    while (done < n) {
        const int count = int(std::min<int64_t>(n - done, length - position));
        reader->read(info.buffer, info.startSample + done, count, position, true, true);
        done += count;
        position = wrap(position + count, length);
    }
    readPosition = position;
}

}  // namespace Audio
}  // namespace Quorvane

/*
 * Sizes the pace's buffer: 44 * 400 = 17600 frames.
 */
#include "platform/audio/NullSink.h"

TNullSink::TNullSink(TEventLoop& loop)
    : FPace(loop, CdSampleRate / 1000 * OutputBufferMs)
{
}

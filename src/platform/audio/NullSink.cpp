#include "platform/audio/NullSink.h"

TNullSink::TNullSink(TEventLoop& loop)
    : FPace(loop, CD_SAMPLE_RATE / 1000 * OUTPUT_BUFFER_MS)
{
}

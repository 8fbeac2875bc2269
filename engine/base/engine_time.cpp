#include "engine/base/engine_time.h"

namespace {

float s_engineTime = 0.0f;

} // namespace

float SetEngineTime(float seconds)
{
    s_engineTime = seconds;
    return s_engineTime;
}

float GetEngineTime()
{
    return s_engineTime;
}

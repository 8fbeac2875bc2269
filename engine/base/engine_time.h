#pragma once

// The show time of the current frame in seconds, set once per frame.
float SetEngineTime(float seconds);
float GetEngineTime();

#pragma once

// The video file library, started with the infrastructure.
int VideoStreamInit();
int VideoStreamExit();

/*
 * Brackets all AVIFile use with library start and stop, both returning 0.
 */
#include "skelvane/video_stream.h"

#include "platform/avifile/vfw.h"

int VideoStreamInit()
{
    AVIFileInit();
    return 0;
}

int VideoStreamExit()
{
    AVIFileExit();
    return 0;
}

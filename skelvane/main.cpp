/*
 * Calls ShowEffectCount, then runs WinMain through Win32Start and returns its result.
 */
#include "effects/effect_instances.h"
#include "platform/win32/windows.h"

int main(int argc, char** argv)
{
    ShowEffectCount();
    return Win32Start(argc, argv, WinMain);
}

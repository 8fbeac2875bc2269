#pragma once

#include "skelvane/app_shell.h"

// Per-key state of the 256 virtual keys, fed by the window's key messages
// and polled by the frame loop.
class Keyboard : public KeyboardListener
{
public:
    void KeyDown(unsigned key, int system) override;
    void KeyUp(unsigned key, int system) override;

    void Clear();
    bool IsDown(unsigned key) const { return key < 256 && keys_[key].down; }
    // True once per release.
    bool WasReleased(unsigned key);

private:
    struct Key
    {
        unsigned char down;
        int released;
    };
    Key keys_[256] = {};
};

/*
 * Keeps a held flag and a latched release flag per key, so a release between two polls is not
 * lost; codes from 256 up are ignored.
 */
#include "skelvane/keyboard.h"

void Keyboard::KeyDown(unsigned key, int)
{
    if (key < 256)
        keys_[key].down = 1;
}

void Keyboard::KeyUp(unsigned key, int)
{
    if (key >= 256)
        return;
    keys_[key].down = 0;
    keys_[key].released = 1;
}

void Keyboard::Clear()
{
    for (Key& k : keys_)
        k = Key{0, 0};
}

bool Keyboard::WasReleased(unsigned key)
{
    if (key >= 256 || !keys_[key].released)
        return false;
    keys_[key].released = 0;
    return true;
}

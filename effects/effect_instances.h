#pragma once

// The show's effect instances register themselves when the program starts;
// a program that shows the show calls this once, which also links them in.
// Returns how many there are.
int ShowEffectCount();

#pragma once

// Hands the scene's vertex deformers to the FILTER's SHADER command and the
// beat detector's spectrum to the BOLASYNC objects.
void LinkSceneObjects();

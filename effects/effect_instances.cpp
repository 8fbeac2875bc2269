// The show's effect instances, in the order they register: the registry
// lists them newest first.
#include "effects/effect_instances.h"

#include "effects/beat_detector.h"
#include "effects/filter_effect.h"
#include "effects/image_effect.h"
#include "effects/music_effect.h"
#include "effects/scene_effect.h"
#include "effects/sound_syncer_effect.h"
#include "effects/text_effect.h"

namespace {

// Objects in one source file are constructed in the order of their definitions, and each registers
// itself at the head of the list. This one therefore registers before the others here and is
// listed after them; moving a definition changes the order in which the registry is walked.
SoundSyncerEffect s_soundSyncer;
// Copying an Effect is deleted, so these initialisers rely on C++17 building each element in
// place. The address that gets registered is therefore that of the array element.
MusicEffect s_music[] = {
    MusicEffect("TRACK01"), MusicEffect("TRACK02"), MusicEffect("TRACK03"), MusicEffect("TRACK04"),
    MusicEffect("MP301"),   MusicEffect("MP302"),   MusicEffect("MP303"),   MusicEffect("MP304"),
};
ImageEffect s_images[] = {
    ImageEffect("IMAGE_00"),
    ImageEffect("IMAGE_01"),
    ImageEffect("IMAGE_02"),
    ImageEffect("IMAGE_03"),
    ImageEffect("IMAGE_04"),
    ImageEffect("IMAGE_05"),
    ImageEffect("IMAGE_06"),
    ImageEffect("IMAGE_07"),
    ImageEffect("IMAGE_08"),
    ImageEffect("IMAGE_09"),
    ImageEffect("IMAGE_10"),
    ImageEffect("IMAGE_11"),
    ImageEffect("IMAGE_12"),
    ImageEffect("IMAGE_13"),
    ImageEffect("IMAGE_14"),
    ImageEffect("IMAGE_15"),
    ImageEffect("IMAGE_16"),
    ImageEffect("IMAGE_17"),
    ImageEffect("IMAGE_18"),
    ImageEffect("IMAGE_19"),
    ImageEffect("IMAGE_20"),
    ImageEffect("IMAGE_21"),
    ImageEffect("IMAGE_22"),
    ImageEffect("IMAGE_23"),
    ImageEffect("IMAGE_24"),
    ImageEffect("IMAGE_25"),
    ImageEffect("IMAGE_26"),
    ImageEffect("IMAGE_27"),
    ImageEffect("IMAGE_28"),
    ImageEffect("IMAGE_29"),
    ImageEffect("IMAGE_30"),
    ImageEffect("IMAGE_31"),
};
FilterEffect s_filter;
TextEffect s_texts[] = {
    TextEffect("TEXT_00"), TextEffect("TEXT_01"), TextEffect("TEXT_02"), TextEffect("TEXT_03"),
    TextEffect("TEXT_04"), TextEffect("TEXT_05"), TextEffect("TEXT_06"),
};

// The scene effects ask the beat detector for their beats.
const bool s_sceneBeats = (SetSceneBeatTest(BeatDetector::IsBeat), true);

} // namespace

int ShowEffectCount()
{
    // The arrays give 8 + 32 + 7, and the 2 stands for s_soundSyncer and s_filter: 49 in all. A
    // new array or single object has to be added here by hand.
    return static_cast<int>(sizeof s_music / sizeof s_music[0] + sizeof s_images / sizeof s_images[0] +
                            sizeof s_texts / sizeof s_texts[0]) + 2;
}

#include "vessa/demos/quill/picture_slots.h"

#include <pthread.h>

#include "vessa/demos/quill/image.h"
#include "vessa/demos/quill/projector.h"

namespace {

pthread_mutex_t picture_lock = PTHREAD_MUTEX_INITIALIZER;
// The fetch threads all decode at once otherwise: a few at a time keep the cores busy and
// the memory at a few pictures' decoding.
constexpr int picture_decodes_at_once = 4;
pthread_mutex_t picture_decode_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t picture_decode_free = PTHREAD_COND_INITIALIZER;
int picture_decodes = 0;
projector *picture_projector = nullptr;
int picture_values[PICTURE_SLOTS];
int picture_count = 0;
int picture_selected = 0;

} // namespace

void picture_slots_set_projector(projector *p)
{
    pthread_mutex_lock(&picture_lock);
    picture_projector = p;
    pthread_mutex_unlock(&picture_lock);
}

void picture_slots_lock()
{
    pthread_mutex_lock(&picture_lock);
}

void picture_slots_unlock()
{
    pthread_mutex_unlock(&picture_lock);
}

int picture_slots_count()
{
    return picture_count;
}

int picture_slots_selected()
{
    return picture_selected;
}

void picture_slots_select(int index)
{
    if (index >= 0 && index < PICTURE_SLOTS)
        picture_selected = index;
}

int picture_slots_value(int index)
{
    return index >= 0 && index < PICTURE_SLOTS ? picture_values[index] : 0;
}

void picture_slots_reset()
{
    pthread_mutex_lock(&picture_lock);
    for (int &value : picture_values)
        value = 0;
    picture_count = 0;
    picture_selected = 0;
    pthread_mutex_unlock(&picture_lock);
}

int add_projector_image(stream *s, image_refusal *refused)
{
    // Each picture is kept no larger than the projector draws it, so that 36 of them and the
    // decodes running at once stay small. The show zooms a picture up to 1.55 times the
    // frame's size: at twice it no drawn pixel of the zoom is repeated, and no picture shrinks
    // to exactly the frame's size, which the projector would copy unzoomed. The decode may
    // take long: the main thread draws meanwhile.
    pthread_mutex_lock(&picture_lock);
    int frame_width = picture_projector ? 2 * picture_projector->width : 0;
    int frame_height = picture_projector ? 2 * picture_projector->height : 0;
    pthread_mutex_unlock(&picture_lock);
    image picture{};
    pthread_mutex_lock(&picture_decode_lock);
    while (picture_decodes >= picture_decodes_at_once)
        pthread_cond_wait(&picture_decode_free, &picture_decode_lock);
    picture_decodes++;
    pthread_mutex_unlock(&picture_decode_lock);
    int decoded = projector_decode_fitted(&picture, s, frame_width, frame_height, refused);
    pthread_mutex_lock(&picture_decode_lock);
    picture_decodes--;
    pthread_cond_signal(&picture_decode_free);
    pthread_mutex_unlock(&picture_decode_lock);
    pthread_mutex_lock(&picture_lock);
    int value = decoded && picture_projector ? projector_add_image(picture_projector, &picture) : 0;
    if (picture_count < PICTURE_SLOTS)
        picture_values[picture_count++] = value;
    pthread_mutex_unlock(&picture_lock);
    image_destroy(&picture);
    return value;
}

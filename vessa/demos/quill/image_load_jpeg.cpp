#include "vessa/demos/quill/image_load_jpeg.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"

namespace {

const int jpeg_buffer_size = 4096;

// A picture of many scans holds all its coefficients until the last one: kept here, only
// those the scaled inverse DCT reads (the top-left kept x kept of each block) and, for the
// others, whether they are non-zero, which is all a refinement scan asks of them.
struct image_load_jpeg_blocks {
    JDIMENSION blocks_per_row;
    JDIMENSION rows;
    JDIMENSION max_access;
    int kept;
    uint64_t kept_mask;  // bit k: coefficient k (natural order) is among the kept
    JCOEF* values;       // kept x kept per block
    uint64_t* nonzero;   // per block, bit k: coefficient k (natural order) is not kept and not 0
    JBLOCKARRAY window;  // the rows last accessed, whole blocks
    JDIMENSION window_start;
    JDIMENSION window_rows;
    int window_written;
    image_load_jpeg_blocks* next;
};

struct image_load_jpeg_error_manager {
    jpeg_error_mgr base;
    jmp_buf jump;
    image* picture;
    int allocated;  // 1 when the record is this loader's to release
    image_refusal refusal;
    int64_t blocks;  // per scan, of every component
    int64_t most_blocks;
    // The library's own slots under this loader's block arrays.
    jpeg_memory_mgr library;
    int requests;
    image_load_jpeg_blocks* arrays;
};

struct image_load_jpeg_source {
    jpeg_source_mgr base;
    stream* input;
    int start_of_file;
    JOCTET buffer[jpeg_buffer_size];
};

const JOCTET jpeg_end_of_image[2] = {0xFF, JPEG_EOI};

void image_load_jpeg_release(image_load_jpeg_error_manager* errors)
{
    image_destroy(errors->picture);
    if (errors->allocated)
        free(errors->picture);
    errors->picture = nullptr;
    errors->allocated = 0;
}

void image_load_jpeg_error_exit(j_common_ptr cinfo)
{
    image_load_jpeg_error_manager* errors = reinterpret_cast<image_load_jpeg_error_manager*>(cinfo->err);
    image_load_jpeg_release(errors);
    LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_JPEG, LOG_PRIORITY_ERROR, "jpeg load error.");
    jpeg_destroy(cinfo);
    longjmp(errors->jump, 1);
}

// Pictures come from the network: the library's own warnings and errors stay quiet.
void image_load_jpeg_output_message(j_common_ptr) {}

// Ends the decoding as a refusal, not as damage.
[[noreturn]] void image_load_jpeg_refuse(j_decompress_ptr cinfo, int reason, int64_t cost, int64_t most)
{
    image_load_jpeg_error_manager* errors = reinterpret_cast<image_load_jpeg_error_manager*>(cinfo->err);
    errors->refusal.width = int(cinfo->image_width);
    errors->refusal.height = int(cinfo->image_height);
    errors->refusal.reason = reason;
    errors->refusal.cost = cost;
    errors->refusal.most = most;
    char why[256];
    image_refusal_describe(&errors->refusal, why, sizeof why);
    LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_JPEG, LOG_PRIORITY_WARNING, "%s", why);
    image_load_jpeg_release(errors);
    jpeg_destroy_decompress(cinfo);
    longjmp(errors->jump, 1);
}

void image_load_jpeg_progress_monitor(j_common_ptr cinfo)
{
    j_decompress_ptr decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    image_load_jpeg_error_manager* errors = reinterpret_cast<image_load_jpeg_error_manager*>(cinfo->err);
    int scans = decompressor->input_scan_number;
    if (scans > image_jpeg_max_scans)
        image_load_jpeg_refuse(decompressor, image_refused_scans, scans, image_jpeg_max_scans);
    // Each scan walks every block again, however little data it carries.
    if (errors->blocks * scans > errors->most_blocks)
        image_load_jpeg_refuse(decompressor, image_refused_blocks, errors->blocks * scans, errors->most_blocks);
}

void image_load_jpeg_blocks_store(image_load_jpeg_blocks* a)
{
    int kept = a->kept;
    for (JDIMENSION r = 0; r < a->window_rows; ++r) {
        size_t first = size_t(a->window_start + r) * a->blocks_per_row;
        for (JDIMENSION b = 0; b < a->blocks_per_row; ++b) {
            const JCOEF* from = a->window[r][b];
            JCOEF* to = a->values + (first + b) * size_t(kept * kept);
            for (int row = 0; row < kept; ++row)
                memcpy(to + row * kept, from + row * DCTSIZE, size_t(kept) * sizeof(JCOEF));
            if (!a->nonzero)
                continue;
            uint64_t nonzero = 0;
            for (int k = 0; k < DCTSIZE2; ++k)
                nonzero |= uint64_t(from[k] != 0) << k;
            a->nonzero[first + b] = nonzero & ~a->kept_mask;
        }
    }
}

// For writing (a scan to absorb) a coefficient not kept but non-zero reads as 1, enough for
// a refinement to tell it from 0; for reading (the output) it is 0.
void image_load_jpeg_blocks_load(image_load_jpeg_blocks* a, JDIMENSION start, JDIMENSION count, boolean writable)
{
    int kept = a->kept;
    for (JDIMENSION r = 0; r < count; ++r) {
        size_t first = size_t(start + r) * a->blocks_per_row;
        for (JDIMENSION b = 0; b < a->blocks_per_row; ++b) {
            JCOEF* to = a->window[r][b];
            const JCOEF* from = a->values + (first + b) * size_t(kept * kept);
            if (kept < DCTSIZE)
                memset(to, 0, sizeof(JBLOCK));
            for (int row = 0; row < kept; ++row)
                memcpy(to + row * DCTSIZE, from + row * kept, size_t(kept) * sizeof(JCOEF));
            if (writable && a->nonzero)
                for (uint64_t nonzero = a->nonzero[first + b]; nonzero; nonzero &= nonzero - 1)
                    to[__builtin_ctzll(nonzero)] = 1;
        }
    }
    a->window_start = start;
    a->window_rows = count;
    a->window_written = writable ? 1 : 0;
}

jvirt_barray_ptr image_load_jpeg_request_blocks(j_common_ptr cinfo, int pool, boolean, JDIMENSION blocks_per_row,
                                                JDIMENSION rows, JDIMENSION max_access)
{
    image_load_jpeg_error_manager* errors = reinterpret_cast<image_load_jpeg_error_manager*>(cinfo->err);
    j_decompress_ptr decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    image_load_jpeg_blocks* a = static_cast<image_load_jpeg_blocks*>(
        (*errors->library.alloc_small)(cinfo, pool, sizeof(image_load_jpeg_blocks)));
    *a = image_load_jpeg_blocks{};
    a->blocks_per_row = blocks_per_row;
    a->rows = rows;
    a->max_access = max_access;
    // The library asks for one array per component, in order; anything else keeps all.
    a->kept = DCTSIZE;
    int ci = errors->requests++;
    if (ci < decompressor->num_components) {
        const jpeg_component_info* component = &decompressor->comp_info[ci];
        JDIMENSION across = (component->width_in_blocks + JDIMENSION(component->h_samp_factor) - 1) /
                            JDIMENSION(component->h_samp_factor) * JDIMENSION(component->h_samp_factor);
        if (across == blocks_per_row && component->DCT_scaled_size >= 1 && component->DCT_scaled_size < DCTSIZE)
            a->kept = component->DCT_scaled_size;
    }
    for (int k = 0; k < DCTSIZE2; ++k)
        if (k / DCTSIZE < a->kept && k % DCTSIZE < a->kept)
            a->kept_mask |= uint64_t(1) << k;
    a->next = errors->arrays;
    errors->arrays = a;
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void image_load_jpeg_realize_arrays(j_common_ptr cinfo)
{
    image_load_jpeg_error_manager* errors = reinterpret_cast<image_load_jpeg_error_manager*>(cinfo->err);
    (*errors->library.realize_virt_arrays)(cinfo);
    for (image_load_jpeg_blocks* a = errors->arrays; a; a = a->next) {
        if (a->values)
            continue;
        size_t blocks = size_t(a->blocks_per_row) * a->rows;
        size_t bytes = blocks * size_t(a->kept * a->kept) * sizeof(JCOEF);
        a->values = static_cast<JCOEF*>((*errors->library.alloc_large)(cinfo, JPOOL_IMAGE, bytes ? bytes : 1));
        memset(a->values, 0, bytes);
        if (a->kept < DCTSIZE) {
            a->nonzero = static_cast<uint64_t*>(
                (*errors->library.alloc_large)(cinfo, JPOOL_IMAGE, blocks ? blocks * sizeof(uint64_t) : 1));
            memset(a->nonzero, 0, blocks * sizeof(uint64_t));
        }
        a->window = (*errors->library.alloc_barray)(cinfo, JPOOL_IMAGE, a->blocks_per_row, a->max_access);
    }
}

JBLOCKARRAY image_load_jpeg_access_blocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                                          JDIMENSION count, boolean writable)
{
    image_load_jpeg_blocks* a = reinterpret_cast<image_load_jpeg_blocks*>(array);
    if (!a->window || count > a->max_access || start + count > a->rows || start + count < start)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (a->window_written)
        image_load_jpeg_blocks_store(a);
    image_load_jpeg_blocks_load(a, start, count, writable);
    return a->window;
}

void image_load_jpeg_use_blocks(j_decompress_ptr cinfo, image_load_jpeg_error_manager* errors)
{
    errors->library = *cinfo->mem;
    errors->requests = 0;
    errors->arrays = nullptr;
    cinfo->mem->request_virt_barray = image_load_jpeg_request_blocks;
    cinfo->mem->realize_virt_arrays = image_load_jpeg_realize_arrays;
    cinfo->mem->access_virt_barray = image_load_jpeg_access_blocks;
}

// What is left of the stream from its position; 0 when it cannot tell.
int64_t image_load_jpeg_stream_bytes(stream* s)
{
    int64_t position = s->stream_tell(s);
    if (position < 0)
        return 0;
    // A file's seek tells 0, a memory stream's the position: ask tell.
    int64_t end = s->stream_seek(s, 0, 2) < 0 ? -1 : s->stream_tell(s);
    if (s->stream_seek(s, position, 0) < 0 || end < position)
        return 0;
    return end - position;
}

void image_load_jpeg_init_source(j_decompress_ptr cinfo)
{
    reinterpret_cast<image_load_jpeg_source*>(cinfo->src)->start_of_file = 1;
}

boolean image_load_jpeg_fill_input_buffer(j_decompress_ptr cinfo)
{
    image_load_jpeg_source* source = reinterpret_cast<image_load_jpeg_source*>(cinfo->src);
    int got = source->input->stream_read(source->buffer, 1, jpeg_buffer_size, source->input);
    if (got <= 0) {
        if (source->start_of_file)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A cut-off picture decodes as far as it goes.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = jpeg_end_of_image[0];
        source->buffer[1] = jpeg_end_of_image[1];
        got = 2;
    }
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = static_cast<size_t>(got);
    source->start_of_file = 0;
    return TRUE;
}

void image_load_jpeg_skip_input_data(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = cinfo->src;
    size_t n = static_cast<size_t>(count);
    while (n > source->bytes_in_buffer) {
        n -= source->bytes_in_buffer;
        image_load_jpeg_fill_input_buffer(cinfo);
    }
    source->next_input_byte += n;
    source->bytes_in_buffer -= n;
}

void image_load_jpeg_term_source(j_decompress_ptr) {}

void image_load_jpeg_set_source(j_decompress_ptr cinfo, stream* input)
{
    image_load_jpeg_source* source = static_cast<image_load_jpeg_source*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(image_load_jpeg_source)));
    source->base.init_source = image_load_jpeg_init_source;
    source->base.fill_input_buffer = image_load_jpeg_fill_input_buffer;
    source->base.skip_input_data = image_load_jpeg_skip_input_data;
    source->base.resync_to_restart = jpeg_resync_to_restart;
    source->base.term_source = image_load_jpeg_term_source;
    source->base.bytes_in_buffer = 0;
    source->base.next_input_byte = nullptr;
    source->input = input;
    source->start_of_file = 1;
    cinfo->src = &source->base;
}

} // namespace

image* image_load_jpg(image* record, stream* s)
{
    return image_load_jpg_fitted(record, s, 0, 0);
}

image* image_load_jpg_fitted(image* record, stream* s, int frame_width, int frame_height, image_refusal* refused)
{
    if (refused)
        *refused = image_refusal{};
    if (!s)
        return nullptr;
    jpeg_decompress_struct cinfo;
    image_load_jpeg_error_manager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = image_load_jpeg_error_exit;
    errors.base.output_message = image_load_jpeg_output_message;
    errors.picture = record;
    errors.allocated = 0;
    errors.refusal = image_refusal{};
    errors.refusal.bytes = image_load_jpeg_stream_bytes(s);
    errors.blocks = 0;
    errors.most_blocks = image_jpeg_blocks_floor;
    if (errors.refusal.bytes > errors.most_blocks / image_jpeg_blocks_per_byte)
        errors.most_blocks = errors.refusal.bytes * image_jpeg_blocks_per_byte;
    // The error exit has released the picture and the decompressor by now.
    if (setjmp(errors.jump)) {
        if (refused && errors.refusal.width > 0)
            *refused = errors.refusal;
        return nullptr;
    }

    jpeg_create_decompress(&cinfo);
    jpeg_progress_mgr progress = {};
    progress.progress_monitor = image_load_jpeg_progress_monitor;
    cinfo.progress = &progress;
    image_load_jpeg_set_source(&cinfo, s);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // A header of a few hundred bytes may declare any size: refuse before decompressing.
    bool fitting = frame_width > 0 && frame_height > 0;
    int most_side = fitting ? image_max_source_side : image_max_side;
    if (cinfo.image_width > unsigned(most_side) || cinfo.image_height > unsigned(most_side))
        image_load_jpeg_refuse(&cinfo, image_refused_side, 0, most_side);
    for (int ci = 0; ci < cinfo.num_components; ++ci)
        errors.blocks += int64_t(cinfo.comp_info[ci].width_in_blocks) * cinfo.comp_info[ci].height_in_blocks;
    if (errors.blocks > errors.most_blocks)
        image_load_jpeg_refuse(&cinfo, image_refused_blocks, errors.blocks, errors.most_blocks);
    // Smoothing would read the neighbours' coefficients that are not kept.
    cinfo.do_block_smoothing = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    int fit_width, fit_height;
    image_fit_size(int(cinfo.output_width), int(cinfo.output_height), frame_width, frame_height, &fit_width,
                   &fit_height);
    // The library's own scaling skips most of the work for a large picture: the smallest
    // eighth that still covers the kept size, by the library's own rounding (8/8 always does).
    if (fit_width < int(cinfo.output_width) || fit_height < int(cinfo.output_height)) {
        for (unsigned eighths = 1; eighths <= 8; ++eighths) {
            cinfo.scale_num = eighths;
            cinfo.scale_denom = 8;
            jpeg_calc_output_dimensions(&cinfo);
            if (int(cinfo.output_width) >= fit_width && int(cinfo.output_height) >= fit_height)
                break;
        }
    }
    // Scaled down, a picture of many scans needs only some of its coefficients.
    if (cinfo.min_DCT_scaled_size < DCTSIZE)
        image_load_jpeg_use_blocks(&cinfo, &errors);
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width == 0 || cinfo.output_height == 0) {
        LOG(VESSA_DEMOS_QUILL_IMAGE_LOAD_JPEG, LOG_PRIORITY_WARNING, "null size image.");
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    if (!errors.picture) {
        errors.picture = static_cast<image*>(calloc(1, sizeof(image)));
        if (!errors.picture) {
            jpeg_destroy_decompress(&cinfo);
            return nullptr;
        }
        errors.allocated = 1;
    }
    int width = int(cinfo.output_width);
    int height = int(cinfo.output_height);
    int components = cinfo.output_components;
    if (!image_init(errors.picture, fit_width, fit_height, fit_width) || (components != 1 && components != 3)) {
        image_load_jpeg_release(&errors);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    JSAMPARRAY lines = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                  JDIMENSION(width * components),
                                                  JDIMENSION(cinfo.rec_outbuf_height));
    // Lines come in order; a picture larger than it is shown keeps only some of them.
    int kept = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        int first = int(cinfo.output_scanline);
        int count = int(jpeg_read_scanlines(&cinfo, lines, JDIMENSION(cinfo.rec_outbuf_height)));
        if (count <= 0) {
            image_load_jpeg_release(&errors);
            jpeg_destroy_decompress(&cinfo);
            return nullptr;
        }
        for (int i = 0; i < count && kept < fit_height; ++i) {
            if (first + i != image_fit_index(kept, fit_height, height))
                continue;
            const JSAMPLE* from = lines[i];
            uint32_t* to = errors.picture->pixels + size_t(kept++) * errors.picture->pitch;
            for (int x = 0; x < fit_width; ++x) {
                int column = fit_width == width ? x : image_fit_index(x, fit_width, width);
                const JSAMPLE* at = from + size_t(column) * components;
                if (components == 1)
                    to[x] = 0xFF000000u | uint32_t(at[0]) << 16 | uint32_t(at[0]) << 8 | at[0];
                else
                    to[x] = 0xFF000000u | uint32_t(at[0]) << 16 | uint32_t(at[1]) << 8 | at[2];
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return errors.picture;
}

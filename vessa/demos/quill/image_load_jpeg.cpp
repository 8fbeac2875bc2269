#include "vessa/demos/quill/image_load_jpeg.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>

#include "logger/logger.h"

namespace {

const int jpeg_buffer_size = 4096;
// Real pictures have a dozen scans; a picture of thousands of tiny scans would take the
// library minutes to absorb.
const int jpeg_max_scans = 100;

struct image_load_jpeg_error_manager {
    jpeg_error_mgr base;
    jmp_buf jump;
    image* picture;
    int allocated;  // 1 when the record is this loader's to release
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

void image_load_jpeg_progress_monitor(j_common_ptr cinfo)
{
    j_decompress_ptr decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > jpeg_max_scans)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, decompressor->input_scan_number);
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

image* image_load_jpg_fitted(image* record, stream* s, int frame_width, int frame_height)
{
    if (!s)
        return nullptr;
    jpeg_decompress_struct cinfo;
    image_load_jpeg_error_manager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = image_load_jpeg_error_exit;
    errors.base.output_message = image_load_jpeg_output_message;
    errors.picture = record;
    errors.allocated = 0;
    // The error exit has released the picture and the decompressor by now.
    if (setjmp(errors.jump))
        return nullptr;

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
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width > unsigned(image_max_side) || cinfo.output_height > unsigned(image_max_side)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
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

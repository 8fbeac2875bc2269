#include "engine/image/jpeg_stream_source.h"

#include <csetjmp>
#include <cstdlib>

#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"

namespace {

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<JpegStreamSource*>(cinfo->src)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    JpegStreamSource* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
    int got = VirtualFileSystem::Read(src->buffer, 1, sizeof src->buffer, src->stream);
    if (got <= 0) {
        // A picture cut short is completed below; one whose data is damaged is not.
        if (VirtualFileSystem::Damaged(src->stream))
            ERREXIT(cinfo, JERR_FILE_READ);
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->manager.next_input_byte = src->buffer;
    src->manager.bytes_in_buffer = static_cast<size_t>(got);
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// libjpeg's error exit would end the process; we jump back to the reader.
struct JpegErrorManager {
    jpeg_error_mgr standard;
    jmp_buf escape;
};

void ErrorExit(j_common_ptr cinfo)
{
    JpegErrorManager* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(errors->escape, 1);
}

void SilentMessage(j_common_ptr) {}

// Real pictures have a dozen scans; thousands of tiny ones would keep the library busy for minutes.
const int kMaxScans = 100;

void LimitScans(j_common_ptr cinfo)
{
    j_decompress_ptr decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > kMaxScans)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, decompressor->input_scan_number);
}

} // namespace

void JpegStreamSource::Install(j_decompress_ptr cinfo, Stream* stream)
{
    if (!cinfo->src) {
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegStreamSource)));
    }
    JpegStreamSource* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
    src->manager.init_source = InitSource;
    src->manager.fill_input_buffer = FillInputBuffer;
    src->manager.skip_input_data = SkipInputData;
    src->manager.resync_to_restart = jpeg_resync_to_restart;
    src->manager.term_source = TermSource;
    src->manager.bytes_in_buffer = 0;
    src->manager.next_input_byte = nullptr;
    src->stream = stream;
    src->startOfFile = true;
}

int Image::LoadJPGFromStream(Stream* stream)
{
    // Everything touched after setjmp lives in this block so a jump back leaves
    // no dangling state; the rows are freed on both paths.
    struct State {
        jpeg_decompress_struct cinfo;
        JpegErrorManager errors;
        jpeg_progress_mgr progress;
        JSAMPROW* rows = nullptr;
    };
    State* state = static_cast<State*>(std::calloc(1, sizeof(State)));
    if (!state)
        return -1;
    state->cinfo.err = jpeg_std_error(&state->errors.standard);
    state->errors.standard.error_exit = ErrorExit;
    state->errors.standard.output_message = SilentMessage;
    int result = -1;
    if (setjmp(state->errors.escape) == 0) {
        jpeg_create_decompress(&state->cinfo);
        state->progress.progress_monitor = LimitScans;
        state->cinfo.progress = &state->progress;
        JpegStreamSource::Install(&state->cinfo, stream);
        jpeg_read_header(&state->cinfo, TRUE);
        // A header of a few hundred bytes may declare any size: a progressive picture
        // would have the library buffer all of it before we could refuse.
        jpeg_calc_output_dimensions(&state->cinfo);
        if (state->cinfo.num_components == 3 && state->cinfo.out_color_space == JCS_RGB
            && Affords(state->cinfo.output_width, state->cinfo.output_height, 3)) {
            jpeg_start_decompress(&state->cinfo);
            uint32_t width = state->cinfo.output_width, height = state->cinfo.output_height;
            if (state->cinfo.output_components == 3 && Create(width, height, PixelFormatTable::R8G8B8) == 0) {
                state->rows = static_cast<JSAMPROW*>(std::malloc(sizeof(JSAMPROW) * height));
                if (state->rows) {
                    for (uint32_t y = 0; y < height; y++)
                        state->rows[y] = PixelAddress(0, y);
                    while (state->cinfo.output_scanline < height)
                        jpeg_read_scanlines(&state->cinfo, state->rows + state->cinfo.output_scanline,
                            height - state->cinfo.output_scanline);
                    jpeg_finish_decompress(&state->cinfo);
                    result = 0;
                }
            }
        }
    }
    jpeg_destroy_decompress(&state->cinfo);
    std::free(state->rows);
    std::free(state);
    return result;
}

#include "compression/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <istream>
#include <ostream>

#include <jpeglib.h>
#include <jerror.h>

#include "compression/exceptions.h"

namespace Pressling {

namespace {

constexpr size_t kInputBlock = 4096;

// libjpeg is C: its fatal errors leave through error_exit, which must not return. Throwing
// through its frames is not safe, so error_exit jumps back to the decoding routine, which then
// throws from C++ code. Nothing with a destructor lives in the frames the jump skips.
struct ErrorManager {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    bool tooManyScans = false;  // the progress hook, not libjpeg, ended the decode
};

struct Source {
    jpeg_source_mgr manager;  // first, for the same reason
    std::istream* input;
    std::exception_ptr failure;  // an exception the input stream raised while being read
    JOCTET buffer[kInputBlock];
};

void ErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Called by libjpeg before each step of its input (for a multi-scan stream, once per row of
// blocks of every scan, all of them while jpeg_start_decompress reads the whole stream).
// input_scan_number counts the scans whose start marker has been read, so no scan past the
// cap is ever decoded.
void ProgressMonitor(j_common_ptr info)
{
    if (!info->is_decompressor ||
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= static_cast<int>(JPEGCompression::kMaxScans)) {
        return;
    }
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    errors->tooManyScans = true;
    std::longjmp(errors->jump, 1);
}

void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer)
{
    buffer[0] = '\0';
}
void ResetErrorManager(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
    Source* source = reinterpret_cast<Source*>(info->src);
    size_t got = 0;
    try {
        source->input->read(reinterpret_cast<char*>(source->buffer), kInputBlock);
        got = static_cast<size_t>(source->input->gcount());
    } catch (...) {
        source->failure = std::current_exception();
    }
    if (got == 0) {
        // A filled buffer must hold bytes; the input's end is a fatal error like any other.
        info->err->msg_code = JERR_INPUT_EMPTY;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

// Skips by reading and dropping bytes, so a count beyond the input ends like a short input.
void SkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* manager = info->src;
    auto remaining = static_cast<unsigned long>(count);
    while (remaining > manager->bytes_in_buffer) {
        remaining -= manager->bytes_in_buffer;
        FillInputBuffer(info);
    }
    manager->next_input_byte += remaining;
    manager->bytes_in_buffer -= remaining;
}

boolean ResyncToRestart(j_decompress_ptr, int)
{
    return TRUE;
}

// One decode: the libjpeg object, its error manager and source, released on every path.
class Decoding {
public:
    explicit Decoding(std::istream& input)
    {
        errors_.manager = jpeg_error_mgr{};
        errors_.manager.error_exit = ErrorExit;
        errors_.manager.emit_message = EmitMessage;
        errors_.manager.output_message = OutputMessage;
        errors_.manager.format_message = FormatMessage;
        errors_.manager.reset_error_mgr = ResetErrorManager;

        source_.manager.next_input_byte = source_.buffer;
        source_.manager.bytes_in_buffer = 0;
        source_.manager.init_source = InitSource;
        source_.manager.fill_input_buffer = FillInputBuffer;
        source_.manager.skip_input_data = SkipInputData;
        source_.manager.resync_to_restart = ResyncToRestart;
        source_.manager.term_source = TermSource;
        source_.input = &input;

        progress_ = jpeg_progress_mgr{};
        progress_.progress_monitor = ProgressMonitor;
    }
    ~Decoding()
    {
        if (created_) {
            jpeg_destroy_decompress(&info_);
        }
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    // False when libjpeg gave up (through ErrorExit). Exceptions of the output stream, the
    // callback and the size check leave normally: no libjpeg frame is active then.
    bool Run(std::ostream* output, const JPEGCompression::RowCallback& callback, uint64_t limit)
    {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        info_.err = &errors_.manager;
        created_ = true;  // safe to destroy even when creation fails: nothing is allocated then
        jpeg_create_decompress(&info_);  // with the installed library's own structure size
        info_.src = &source_.manager;
        info_.progress = &progress_;
        info_.client_data = nullptr;

        jpeg_read_header(&info_, TRUE);
        jpeg_calc_output_dimensions(&info_);
        const uint64_t lineLength = uint64_t{info_.output_width} * static_cast<uint64_t>(info_.output_components);
        if (lineLength != 0 && info_.output_height > limit / lineLength) {
            throw DecompressionException(kOutputLimitMessage);
        }
        jpeg_start_decompress(&info_);
        const auto length = static_cast<uint32_t>(uint64_t{info_.output_width} *
                                                  static_cast<uint64_t>(info_.output_components));
        JSAMPARRAY line = info_.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info_), JPOOL_IMAGE, length, 1);
        while (info_.output_scanline < info_.output_height) {
            if (jpeg_read_scanlines(&info_, line, 1) != 1) {
                throw DecompressionException("JPEG Library error");
            }
            if (output != nullptr) {
                output->write(reinterpret_cast<const char*>(line[0]), length);
            }
            if (callback) {
                callback(line[0], length);
            }
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

    std::exception_ptr InputFailure() const { return source_.failure; }
    bool TooManyScans() const { return errors_.tooManyScans; }

private:
    jpeg_decompress_struct info_{};
    ErrorManager errors_;
    Source source_;
    jpeg_progress_mgr progress_;
    bool created_ = false;
};

}  // namespace

void JPEGCompression::Decode(std::istream& input, std::ostream* output, const RowCallback& callback)
{
    Decoding decoding(input);
    if (!decoding.Run(output, callback, maxOutput_)) {
        if (decoding.InputFailure()) {
            std::rethrow_exception(decoding.InputFailure());
        }
        if (decoding.TooManyScans()) {
            throw DecompressionException(JPEGCompression::kTooManyScansMessage);
        }
        throw DecompressionException("JPEG Library error");
    }
}

void JPEGCompression::Decompress(std::istream& input, std::ostream& output)
{
    Decode(input, &output, RowCallback());
}

void JPEGCompression::DecompressRows(std::istream& input, const RowCallback& callback)
{
    Decode(input, nullptr, callback);
}

}  // namespace Pressling

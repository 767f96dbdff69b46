/*
 * Finds where a PostScript file ends: at the first line feed followed by a NUL. The pair is
 * searched in each chunk, or taken from markers the frame already found. The last byte of each
 * chunk is kept, so a pair split across two chunks is still seen. The size counts through the line
 * feed and leaves the NUL out.
 */
#include "carving/decoders/ps_decoder.h"

#include "carving/kmp_search.h"

namespace {
const uint8_t LINE_FEED_NUL[2] = {0x0A, 0x00};
const int32_t LINE_FEED_NUL_FAILURE[2] = {0, 0};
}  // namespace

ps_decoder::ps_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    consume(data, length, nullptr);
}

uint32_t ps_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length, nullptr);
    return finished ? 1 : 0;
}

uint32_t ps_decoder::feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits)
{
    if (!finished) consume(data, length, &hits);
    return finished ? 1 : 0;
}

end_marker ps_decoder::waiting_for() const { return finished ? end_marker::none : end_marker::line_feed_nul; }

void ps_decoder::skip_to(uint64_t position, const uint8_t* before)
{
    size_ = position - start_;
    // The last carried byte is the one just before position, so a NUL opening the next chunk still
    // ends the file.
    previous_last_byte_ = before[MAX_MARKER_CARRY - 1];
}

void ps_decoder::consume(const uint8_t* data, uint32_t length, const marker_hits* hits)
{
    // An empty chunk changes nothing, and returning here keeps data[0] and data[length - 1] from
    // being read.
    if (length == 0) return;
    // The line feed was the previous chunk's last byte and is already counted.
    if (previous_last_byte_ == 0x0A && data[0] == 0x00) {
        finished = 1;
        return;
    }
    const int32_t at = hits ? hits->first_from(0)
                            : kmp_search(data, static_cast<int32_t>(length), LINE_FEED_NUL, 2, LINE_FEED_NUL_FAILURE);
    if (at >= 0) {
        // at is the line feed's offset, so the file ends just after it; a pair at offset 10 adds
        // 11 bytes.
        size_ += static_cast<uint64_t>(at) + 1;
        finished = 1;
        return;
    }
    size_ += length;
    previous_last_byte_ = data[length - 1];
}

void ps_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = extension_;
}

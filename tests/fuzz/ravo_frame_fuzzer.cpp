// ravo::parse_frame over any bytes: it must never read outside them, and what it reports must
// hold together. A frame it calls complete must come out the same when rebuilt from its parts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ravo/frame.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const ravo::ParseResult r = ravo::parse_frame(bytes);
    check(r.skipped <= size);
    switch (r.status) {
        case ravo::ParseStatus::kNoStart:
            check(r.size == 0 && r.payload.empty());
            break;
        case ravo::ParseStatus::kNeedMore:
            check(r.skipped < size && bytes[r.skipped] == ravo::kStartByte);
            break;
        case ravo::ParseStatus::kBadCrc:
        case ravo::ParseStatus::kComplete: {
            check(r.skipped + r.size <= size && bytes[r.skipped] == ravo::kStartByte);
            check(r.size >= ravo::kHeaderSize + ravo::kCrcSize);
            if (r.status == ravo::ParseStatus::kComplete) {
                const auto frame = bytes.subspan(r.skipped, r.size);
                check(r.size == ravo::kHeaderSize + r.payload.size() + ravo::kCrcSize);
                check(std::equal(r.payload.begin(), r.payload.end(),
                                 frame.begin() + ravo::kHeaderSize));
                // The parser does not insist on the four zero bytes after the header; a frame
                // that has them is exactly what build_frame makes of its parts.
                if (std::all_of(frame.begin() + 5, frame.begin() + 9,
                                [](uint8_t b) { return b == 0; })) {
                    const std::vector<uint8_t> again =
                        ravo::build_frame(r.header_byte, r.header_value, r.payload);
                    check(std::equal(again.begin(), again.end(), frame.begin(), frame.end()));
                }
            }
            break;
        }
    }
    return 0;
}

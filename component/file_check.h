#pragma once

#include <cstdint>

#include "host/file.h"
#include "host/stream_check.h"

namespace ostrandel {

// Of each code, the findings listed; the rest are counted. PreviousTagSize fields and side
// tracks make one finding each, with their count.
inline constexpr std::uint32_t findings_listed_per_code = 100;

// How often the walk says how far it is.
inline constexpr std::uint64_t check_progress_bytes = std::uint64_t{1} << 20;

// The check of one file `f`, just opened (stream_check::check_file): opens the stream on a
// demultiplexer of its own with an observer, looks the decoder up as playing would, walks every
// tag header to the end and compares the metadata's length with the tags'. The findings go to
// `out` sorted by offset, then the counts of those not listed, then the length.
void check_stream(file* f, std::uint32_t depth, check_receiver& out, abort_callback& abort);

}  // namespace ostrandel

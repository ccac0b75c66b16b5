// The sweep on several threads (-j N): the bytes are cut into chunks, each chunk is decoded and
// rendered by a worker, and the chunks' lines are written in order. A chunk's sweep starts at
// its first byte, which need not be where the sweep of the bytes before it ends: the writer
// then goes on from where that sweep ended, decoding itself until it meets a line of the
// chunk's own sweep (x86 code falls back into step within a few instructions), so that the
// output is that of one thread, byte for byte.
#pragma once

#include <cstdint>
#include <span>

#include "input.h"
#include "options.h"
#include "output.h"
#include "render.h"

namespace vorlane_tool {

// Decodes the stream from its position to `end` (a position) with `jobs` worker threads and
// writes the lines to `writer`, as the one-thread sweep does. `after_header`: the first line
// follows a section header; `last_source` is the last source line shown, kept across calls.
// Memory stays bounded: at most a few chunks per worker are read ahead.
void sweep_in_parallel(ByteStream& stream, const Options& options, uint64_t end,
                       std::span<const uint64_t> stops, const Renderer& renderer, bool after_header,
                       Writer& writer, Progress& progress, uint64_t done_before,
                       uint64_t& last_source, unsigned jobs);

}  // namespace vorlane_tool

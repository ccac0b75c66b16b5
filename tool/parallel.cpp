#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "step.h"
#include "sweep.h"

namespace vorlane_tool {

namespace {

// Small enough that a few chunks per worker keep memory low, large enough that handing one
// over costs nothing next to decoding it.
constexpr size_t kChunk = size_t{1} << 16;

// A rendered decode in a chunk's text.
struct Line {
    uint64_t position;  // of its first byte in the stream
    size_t text;        // where its output begins in the chunk's text
    SourceMark mark;
};

struct Chunk {
    uint64_t begin = 0;          // stream position of its first byte
    std::vector<uint8_t> bytes;  // its bytes and the few after them that a decode may read
    size_t length = 0;           // its own bytes
    bool first = false;          // the first chunk of the stream
    // Filled in by a worker.
    std::string text;
    std::vector<Line> lines;
    uint64_t next = 0;  // where its sweep ended
    std::exception_ptr error;
    bool done = false;
};

std::span<const uint64_t> stops_from(std::span<const uint64_t> stops, uint64_t address) {
    return stops.subspan(
        static_cast<size_t>(std::lower_bound(stops.begin(), stops.end(), address) - stops.begin()));
}

// Workers take chunks in order and decode them.
class Pool {
public:
    Pool(unsigned jobs, const Options& options, uint64_t base, std::span<const uint64_t> stops,
         const Renderer& renderer, bool after_header)
        : options_(options),
          base_(base),
          stops_(stops),
          renderer_(renderer),
          after_header_(after_header) {
        for (unsigned i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    void add(Chunk* chunk) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            todo_.push_back(chunk);
        }
        wake_.notify_one();
    }
    void wait(const Chunk& chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return chunk.done; });
    }

private:
    void work() {
        for (;;) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
                // Stopping early (an error): the chunks left are not needed.
                if (stopping_ || todo_.empty()) return;
                chunk = todo_.front();
                todo_.pop_front();
            }
            try {
                decode(*chunk);
            } catch (...) {
                chunk->error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunk->done = true;
            }
            finished_.notify_all();
        }
    }

    void decode(Chunk& chunk) {
        ByteStream stream(chunk.bytes);
        Options at = options_;
        at.origin = base_ + chunk.begin;
        sweep(
            stream, at, UINT64_MAX, stops_from(stops_, *at.origin),
            [&](const Step& step) {
                const size_t text = chunk.text.size();
                const bool after_header = after_header_ && chunk.first && chunk.lines.empty();
                SourceMark mark = renderer_.render(chunk.text, step, after_header);
                chunk.lines.push_back({chunk.begin + stream.position(), text, mark});
            },
            chunk.length);
        chunk.next = chunk.begin + stream.position();
    }

    const Options& options_;
    const uint64_t base_;
    const std::span<const uint64_t> stops_;
    const Renderer& renderer_;
    const bool after_header_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Chunk*> todo_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Appends the lines of a chunk from line `from` on, with the source lines the one-thread sweep
// shows between them.
void append_lines(const Chunk& chunk, size_t from, const Renderer& renderer, Writer& writer,
                  uint64_t& last_source) {
    for (size_t i = from; i < chunk.lines.size(); ++i) {
        const Line& line = chunk.lines[i];
        const size_t end = i + 1 < chunk.lines.size() ? chunk.lines[i + 1].text : chunk.text.size();
        std::string& out = writer.buffer();
        const size_t start = out.size();
        out.append(chunk.text, line.text, end - line.text);
        SourceMark mark = line.mark;
        mark.at = start + (line.mark.at - line.text);
        place_source_line(out, renderer, mark, last_source);
        writer.commit();
    }
}

}  // namespace

void sweep_in_parallel(ByteStream& stream, const Options& options, uint64_t end,
                       std::span<const uint64_t> stops, const Renderer& renderer, bool after_header,
                       Writer& writer, Progress& progress, uint64_t done_before,
                       uint64_t& last_source, unsigned jobs) {
    const uint64_t base = options.start_address();
    const uint64_t start = stream.position();
    uint64_t position = start;  // where the one-thread sweep is
    std::deque<std::unique_ptr<Chunk>> chunks;
    bool read_all = false;
    Pool pool(jobs, options, base, stops, renderer, after_header);
    const size_t ahead = size_t{jobs} * 3;
    for (;;) {
        while (!read_all && chunks.size() < ahead) {
            std::span<const uint8_t> window = stream.window(kChunk + vorlane_step::kLongest);
            const uint64_t at = stream.position();
            if (window.empty() || at >= end) {
                read_all = true;
                break;
            }
            auto chunk = std::make_unique<Chunk>();
            chunk->begin = at;
            chunk->first = at == start;
            chunk->length =
                static_cast<size_t>(std::min<uint64_t>({kChunk, window.size(), end - at}));
            chunk->bytes.assign(
                window.begin(),
                window.begin() + static_cast<std::ptrdiff_t>(std::min(
                                     window.size(), chunk->length + vorlane_step::kLongest)));
            stream.consume(chunk->length);
            read_all = window.size() <= chunk->length || at + chunk->length >= end;
            pool.add(chunk.get());
            chunks.push_back(std::move(chunk));
        }
        if (chunks.empty()) break;
        Chunk& chunk = *chunks.front();
        pool.wait(chunk);
        if (chunk.error) std::rethrow_exception(chunk.error);
        const uint64_t chunk_end = chunk.begin + chunk.length;
        auto by_position = [](const Line& line, uint64_t p) { return line.position < p; };
        auto match = [&] {
            auto at =
                std::lower_bound(chunk.lines.begin(), chunk.lines.end(), position, by_position);
            return at != chunk.lines.end() && at->position == position
                       ? static_cast<size_t>(at - chunk.lines.begin())
                       : chunk.lines.size();
        };
        size_t from = match();
        // Out of step with the chunk's sweep: decode here until the two meet.
        while (from == chunk.lines.size() && position < chunk_end) {
            ByteStream rest(std::span<const uint8_t>(chunk.bytes).subspan(position - chunk.begin));
            Options at = options;
            at.origin = base + position;
            sweep(rest, at, 1, stops_from(stops, *at.origin), [&](const Step& step) {
                std::string& out = writer.buffer();
                SourceMark mark = renderer.render(out, step, false);
                place_source_line(out, renderer, mark, last_source);
                writer.commit();
            });
            position += rest.position();
            from = match();
        }
        if (from < chunk.lines.size()) {
            append_lines(chunk, from, renderer, writer, last_source);
            position = chunk.next;
        }
        progress.update(done_before + (position - start));
        chunks.pop_front();
    }
}

}  // namespace vorlane_tool

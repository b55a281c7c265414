/*
 * Push appends each line to the last chunk until that chunk would pass 256 KiB. PopFront cuts the
 * oldest line out using the end offsets of its chunk.
 */
#include "EntryQueue.h"

void EntryQueue::Push(std::string_view line) {
    if (chunks_.empty() || chunks_.back().text.size() + line.size() > kChunkBytes) {
        chunks_.emplace_back();
        chunks_.back().text.reserve(line.size() > kChunkBytes ? line.size() : kChunkBytes);
    }
    Chunk& chunk = chunks_.back();
    chunk.text.append(line);
    chunk.ends.push_back(static_cast<uint32_t>(chunk.text.size()));
    ++size_;
    bytes_ += line.size();
}

std::string_view EntryQueue::PopFront() {
    // Freeing the previously retired chunk here is why a view handed out lasts only until the next
    // call.
    retired_ = Chunk();
    Chunk& chunk = chunks_.front();
    // Example: ends {5, 12} with next 1 gives bytes 5 to 12.
    const size_t start = chunk.next == 0 ? 0 : chunk.ends[chunk.next - 1];
    const size_t end = chunk.ends[chunk.next];
    ++chunk.next;
    --size_;
    bytes_ -= end - start;
    if (chunk.next == chunk.ends.size()) {
        // Used up: keep its text alive for the view we hand out, then let it go.
        retired_ = std::move(chunk);
        chunks_.pop_front();
        return std::string_view(retired_.text).substr(start, end - start);
    }
    return std::string_view(chunk.text).substr(start, end - start);
}

void EntryQueue::Clear() {
    chunks_.clear();
    retired_ = Chunk();
    size_ = 0;
    bytes_ = 0;
}

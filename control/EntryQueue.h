// A first-in, first-out queue of text lines, stored back to back in large chunks:
// appending and taking from the front cost the same however long the queue is,
// and a line costs little more than its own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class EntryQueue {
public:
    // Appends a copy of the line at the back.
    void Push(std::string_view line);
    // Takes the oldest line off the front; the view stays valid until the next call
    // of any member. Must not be called on an empty queue.
    std::string_view PopFront();
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    // The bytes of the lines queued.
    size_t Bytes() const { return bytes_; }
    void Clear();

private:
    struct Chunk {
        std::string text;            // the lines back to back
        std::vector<uint32_t> ends;  // where each line ends in text
        size_t next = 0;             // the index of the oldest line not yet taken
    };
    static constexpr size_t kChunkBytes = size_t{256} * 1024;

    std::deque<Chunk> chunks_;
    Chunk retired_;  // the chunk the last view points into, kept until the next call
    size_t size_ = 0;
    size_t bytes_ = 0;
};
